// The package's own check, made before anything is changed: its manifest,
// its files and its signature.
#pragma once

// Exit code of a run that refused a damaged, incomplete or unsigned package;
// nothing was changed.
inline constexpr int kUPDTPackageRefused = 26;

#include "sdk/support/package_verify.hpp"

// Public keys of the package signers this appliance trusts: one
// "ed25519-public <hex>" file per key, named *.pub.
inline constexpr const char *kUPDTTrustedKeysDir = kest::package::kTrustedKeysDir;
// Key of "/etc.defaults/kestinfo.conf": whether every package must be signed
// (see kest::package::check_signature).
inline constexpr const char *kUPDTRequireSignedKey = kest::package::kRequireSignedKey;

// Checks the package in gszPackageDir. Without a manifest it passes (as
// packages always did) unless the policy asks for a signature. With one:
// the manifest must parse; its signature must be good under one of the
// trusted keys whenever keys are installed or the policy is on; every file
// it lists must be a plain file of the package with its size and SHA-256;
// "VERSION", every image of the edition's table and "hda1.tgz" present in
// the package must be listed. The files the run uses stay open as checked
// (UPDTPinPackageFiles). Returns 0, or kUPDTPackageRefused with the cause in
// the system log and a sentence for the user in the message file.
int UPDTCheckPackage(void);
