// Member disks of an md array, from its sysfs member directories.
#include <glob.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <kest/raid.h>

#include "platform/platform.hpp"
#include "sdk/raid/md_number.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

// First line (up to 31 characters) of one of a member directory's files.
int read_first_line(const std::string &path, char (&line)[32]) {
    // UniqueFile closes the file on each return. A line longer than 31 characters is cut, and a
    // kept newline does no harm because callers only search for substrings.
    kest::UniqueFile file(std::fopen(path.c_str(), "r"));
    if (!file) {
        kest_syslog(LOG_DEBUG, "%s:%d Failed to fopen %s, errno=%m", KEST_HERE, path.c_str());
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    // An empty file makes fgets fail, which is reported as ERR_KLIB_READ.
    if (!std::fgets(line, sizeof line, file.get())) {
        kest_syslog(LOG_DEBUG, "%s:%d Failed to fgets %s, errno=%m", KEST_HERE, path.c_str());
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    return 0;
}

int disk_path(const char *dir, char (&path)[128]) {
    // Only the directory's own name counts: a parent folder may hold "dev-" too.
    const char *base = std::strrchr(dir, '/');
    // Example: "/sys/block/md0/md/dev-sda" gives the base "dev-sda" and the path "/dev/sda".
    base = base ? base + 1 : dir;
    const char *name = std::strstr(base, "dev-");
    if (!name) {
        kest_syslog(LOG_DEBUG, "%s:%d Failed to strstr %s, errno=%m", KEST_HERE, dir);
        KEST_ERR(ERR_KLIB_RAID_PATH);
        return -1;
    }
    // snprintf cuts the path at 127 characters.
    std::snprintf(path, sizeof path, "/dev/%s", name + std::strlen("dev-"));
    return 0;
}

int disk_state(const char *dir, int &state) {
    char line[32];
    if (read_first_line(std::string(dir) + "/state", line) != 0) return -1;
    // Order matters: "faulty" wins over "error", and any line holding "in_sync" or lacking "spare"
    // counts as active. So only a spare that is not in sync reads its slot.
    if (std::strstr(line, "faulty")) {
        state = KEST_RAID_DISK_FAULTY;
    } else if (std::strstr(line, "error")) {
        state = KEST_RAID_DISK_ERROR;
    } else if (std::strstr(line, "in_sync") || !std::strstr(line, "spare")) {
        state = KEST_RAID_DISK_ACTIVE;
    } else {
        // The same buffer is reused for the slot file; a slot of "none" marks a spare without a
        // slot.
        if (read_first_line(std::string(dir) + "/slot", line) != 0) return -1;
        state = std::strstr(line, "none") ? KEST_RAID_DISK_SPARE_NOSLOT : KEST_RAID_DISK_SPARE;
    }
    return 0;
}

}  // namespace

extern "C" {

int KESTRaidDiskCreate(const char *szDir, KESTRAIDDISK **ppDisk) {
    if (!szDir || !ppDisk) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // calloc leaves pNext null, and UniqueMalloc frees the record on every early return.
    kest::UniqueMalloc<KESTRAIDDISK> disk(static_cast<KESTRAIDDISK *>(std::calloc(1, sizeof(KESTRAIDDISK))));
    if (!disk) {
        kest_syslog(LOG_DEBUG, "%s:%d Failed to calloc, errno=%m", KEST_HERE);
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    // disk_path and disk_state set the error code themselves; these branches only log it.
    if (disk_path(szDir, disk.get()->szPath) != 0) {
        kest_syslog(LOG_DEBUG, "%s:%d Failed to get path from %s ,errno=0X%X", KEST_HERE, szDir, KLIBErrGet());
        return -1;
    }
    if (disk_state(szDir, disk.get()->iState) != 0) {
        kest_syslog(LOG_DEBUG, "%s:%d Failed to get status from %s, errno=0X%X", KEST_HERE, szDir, KLIBErrGet());
        return -1;
    }
    *ppDisk = disk.release();
    return 0;
}

int KESTRaidDiskListGet(const char *szPath, KESTRAIDDISK **ppList) {
    if (!szPath || !ppList) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    int md_number;
    if (!kest::raid::md_number(szPath, md_number, KEST_HERE)) return -1;
    char pattern_text[64];
    // Example: /dev/md2 gives "/sys/block/md2/md/dev-*", which kest::platform::info_path turns
    // into the path to search.
    std::snprintf(pattern_text, sizeof pattern_text, "/sys/block/md%d/md/dev-*", md_number);
    std::string pattern = kest::platform::info_path(pattern_text);

    glob_t matches{};
    // globfree runs on every return, GLOB_NOMATCH included.
    kest::ScopeExit free_matches([&] { globfree(&matches); });
    int found = glob(pattern.c_str(), 0, nullptr, &matches);
    // An array with no member directories is a success with an empty list.
    if (found == GLOB_NOMATCH) {
        *ppList = nullptr;
        return 0;
    }
    if (found != 0) {
        kest_syslog(LOG_DEBUG, "%s:%d failed to glob '%s', errno=%m", KEST_HERE, pattern.c_str());
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }

    KESTRAIDDISK *list = nullptr;
    // If any member fails, every disk built so far is freed.
    kest::ScopeExit free_list([&] { KESTRaidDiskListFree(list); });
    for (size_t i = 0; i < matches.gl_pathc; ++i) {
        KESTRAIDDISK *disk = nullptr;
        if (KESTRaidDiskCreate(matches.gl_pathv[i], &disk) != 0) {
            kest_syslog(LOG_DEBUG, "%s:%d Failed to create disk info from %s ,errno=0X%X", KEST_HERE,
                        matches.gl_pathv[i], KLIBErrGet());
            return -1;
        }
        // Each disk goes to the head, so the list runs opposite to glob's sorted order: dev-sda
        // then dev-sdb puts sdb first.
        disk->pNext = list;
        list = disk;
    }
    // From here the caller owns the list and releases it with KESTRaidDiskListFree.
    free_list.dismiss();
    *ppList = list;
    return 0;
}

void KESTRaidDiskListFree(KESTRAIDDISK *pList) {
    // A null list is accepted. Each node is one allocation, freed after its next pointer is saved.
    while (pList) {
        KESTRAIDDISK *next = pList->pNext;
        std::free(pList);
        pList = next;
    }
}

}  // extern "C"
