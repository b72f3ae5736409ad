// Internal: the record files of the group database and their keys.
#pragma once

#include <kest/group.h>

#include <sys/stat.h>

#include <cstdint>

namespace kest::group {

// The set's files in the order they are opened, with their suffixes.
struct SetFileSpec {
    const char *suffix;
    KESTBDB *KESTGROUPDB::*field;
    int allow_duplicates;
};
inline constexpr SetFileSpec kSetFiles[] = {
    {".name.0844", &KESTGROUPDB::pGRPName, 0},
    {".id.0844", &KESTGROUPDB::pGRPGID, 1},
    {".desc.0844", &KESTGROUPDB::pGRPDesc, 0},
};

// Upper-case key buffers: reading, storing, domain groups.
constexpr int kUpperSize = 128;
constexpr int kUpperStoreSize = 129;
constexpr int kUpperDomainSize = 256;

// "#CURRENT_GID": the gid allocated last (4 bytes, native order).
inline constexpr char kCurrentGidKey[] = "#CURRENT_GID";
constexpr int kCurrentGidKeyLength = 12;

// The key of a gid in the gid file: "%06d" with its NUL.
struct GidKey {
    char text[16];
    int length;
};
GidKey gid_key(int gid);

// The path of one file of the set named by `prefix`; false when it does not
// fit (0x0D00).
bool set_file_path(const char *prefix, const char *suffix, char (&path)[4096]);

// The largest gid stored in the gid file. Returns 0, or -1 with 0xB200 when
// the file holds none.
int largest_gid(KESTGROUPDB *group_db, int32_t &gid);

// The intent record of a dump in progress, and the files a dump replaces
// (see account_commit.hpp).
inline constexpr char kCommitIntent[] = "/etc/.kestgroup.commit";
inline constexpr const char *kDumpTargets[] = {SZF_GROUP, SZF_GROUP_DESC};

// The identity of "/etc/group" and "/etc/group_desc", taken before a build
// reads them or as a dump wrote them.
struct TextStamps {
    struct stat group = {};
    struct stat desc = {};
};

// Takes the status of both text files. Returns 0, or -1 with 0x0900
// (missing) or 0x2700 after logging.
int take_text_stamps(TextStamps &stamps);

// Stores the stamps and the legacy sync times: "/etc/group" into the name
// and the gid file, "/etc/group_desc" into the description file.
int store_text_stamps(KESTGROUPDB *group_db, const TextStamps &stamps);

// Writes every record file of the set through to the disk. Returns 0, or -1.
int sync_set(KESTGROUPDB *group_db);

}  // namespace kest::group
