// The package's own check, made before anything is changed: its manifest,
// its files and its signature.
#pragma once

// Exit code of a run that refused a damaged, incomplete or unsigned package;
// nothing was changed.
inline constexpr int kUPDTPackageRefused = 26;

// Public keys of the package signers this appliance trusts: one
// "ed25519-public <hex>" file per key, named *.pub.
inline constexpr const char *kUPDTTrustedKeysDir = "/etc.defaults/update_keys";
// Key of "/etc.defaults/kestinfo.conf": "yes" (any case) refuses every
// package without a good signature.
inline constexpr const char *kUPDTRequireSignedKey = "update_require_signed";

// Checks the package in gszPackageDir. Without a manifest it passes (as
// packages always did) unless the policy asks for a signature. With one:
// the manifest must parse; its signature must be good under one of the
// trusted keys whenever keys are installed or the policy is on; every file
// it lists must be a plain file of the package with its size and SHA-256;
// "VERSION", every image of the edition's table and "hda1.tgz" present in
// the package must be listed. Returns 0, or kUPDTPackageRefused with the
// cause in the system log and a sentence for the user in the message file.
int UPDTCheckPackage(void);
