// Internal: the string fields of a share record, in their stored order.
#pragma once

#include <kest/share.h>

#include <cstddef>
#include <cstring>

namespace kest::share {

// The string fields in field order; the record's strings are placed from
// the end of the allocation backwards in this order, so the name is last.
inline constexpr char *KESTSHARE::*kStrings[] = {&KESTSHARE::szName,         &KESTSHARE::szComment,
                                                 &KESTSHARE::szPath,         &KESTSHARE::szInvalidUsers,
                                                 &KESTSHARE::szWriteList,    &KESTSHARE::szReadList};
inline constexpr size_t kStringCount = sizeof kStrings / sizeof kStrings[0];

// The intent record of a dump of smb.conf in progress, and the file a dump
// replaces (see account_commit.hpp).
inline constexpr char kCommitIntent[] = "/usr/kest/etc/.smb.conf.commit";
inline constexpr const char *kDumpTargets[] = {SZF_SMB_CONF};

// Builds a new share record file from smb.conf under a name of this
// process and renames it over the live one. Returns 0, or -1.
int rebuild_live();

// A missing string reads as the empty one.
inline const char *text_or_empty(const char *text) { return text ? text : ""; }

// The bytes the non-empty strings take with their NULs (empty strings are
// not stored).
inline size_t stored_strings_size(const KESTSHARE *share) {
    size_t size = 0;
    for (auto field : kStrings) {
        size_t length = std::strlen(text_or_empty(share->*field));
        if (length) size += length + 1;
    }
    return size;
}

// The kind of a share by its name: KEST_SHARE_KIND_USB for "usbshare"
// followed by digits only (ignoring case) or "usbbackup", _SATA for
// "satashare" or "satabackup", else _NORMAL.
int kind_of(const char *name);

// True for the reserved sections "global", "home" and "printers" (ignoring
// ASCII case).
bool is_reserved_section(const char *name);

}  // namespace kest::share
