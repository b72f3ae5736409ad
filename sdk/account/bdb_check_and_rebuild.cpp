// The freshness check of an account database's record-file set.
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "sdk/account/bdb.hpp"
#include "sdk/support/errno_text.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// Below this a record file holds no more than its first, empty pages.
constexpr off_t kSmallestBuiltFile = 8192;

enum class Decision { none, reopen, rebuild };

int text_stat_error(int saved_errno) {
    switch (saved_errno) {
    case EACCES:
        return ERR_KLIB_PERMISSION;
    case ENOMEM:
        return ERR_KLIB_OUT_OF_MEMORY;
    case ENOENT:
        return ERR_KLIB_NO_DEVICE;
    default:
        return ERR_KLIB_STAT;
    }
}

// A marker that is missing (or not 4 bytes) means the file was never
// finished, for example because its builder was killed: build it again
// rather than trust or refuse it for good.
bool unfinished() { return KLIBErrGet() == ERR_KLIB_NOT_FOUND || KLIBErrGet() == ERR_KLIB_MALFORMED; }

// Looks at the record files themselves. Returns 0 and the decision, or -1.
int inspect_record_files(std::span<const kest::bdb::SetFile> files, Decision &decision) {
    for (const auto &file : files) {
        struct stat status;
        if (::stat(file.record_path, &status) != 0) {
            kest_syslog(LOG_ERR, "%s:%d stat(%s) failed, so rebuild db. (errno=%s)", KEST_HERE, file.record_path,
                        kest::errno_text(errno).c_str());
            decision = Decision::rebuild;
            return 0;
        }
        if (status.st_size < kSmallestBuiltFile) {
            kest_syslog(LOG_ERR, "%s:%d st_size(%s)=%llu, so rebuild db.", KEST_HERE, file.record_path,
                        static_cast<unsigned long long>(status.st_size));
            decision = Decision::rebuild;
            return 0;
        }
        // The marker is read through this handle's own page cache, which may
        // predate another process's rebuild: a path that names another
        // file than the one held tells the same without relying on it.
        struct stat held;
        if (::fstat(file.handle->fdChecked, &held) != 0 || held.st_dev != status.st_dev ||
            held.st_ino != status.st_ino) {
            decision = Decision::reopen;
            return 0;
        }
        int deprecated = KESTBDbDeprecatedGet(file.handle);
        if (deprecated < 0) {
            if (!unfinished()) return -1;
            decision = Decision::rebuild;
            return 0;
        }
        if (deprecated == 1) {
            decision = Decision::reopen;
            return 0;
        }
    }
    return 0;
}

// Compares the sync times with the text files. Returns 0 and the decision,
// or -1.
int inspect_text_files(std::span<const kest::bdb::SetFile> files, Decision &decision) {
    for (const auto &file : files) {
        if (!file.text_path) continue;
        struct stat status;
        bool missing = false;
        if (::stat(file.text_path, &status) != 0) {
            if (errno == ENOENT && file.text_may_be_missing) {
                missing = true;
                status.st_mtime = 0;
            } else {
                KEST_ERR(text_stat_error(errno));
                return -1;
            }
        }
        int stale = KESTBDbIsNeedToRebuild(file.handle, status.st_mtime);
        if (stale < 0 && !unfinished()) return -1;
        // The whole second of the legacy marker misses an edit within the
        // same second and a file put back with its old time: only the very
        // file the set was built from or dumped to counts as current.
        if (stale == 0) {
            int exact = kest::bdb::text_stamp_matches(file.handle, missing ? nullptr : &status);
            if (exact < 0) return -1;
            stale = exact == 1 ? 0 : 1;
        }
        if (stale != 0) {
            decision = Decision::rebuild;
            return 0;
        }
    }
    return 0;
}

}  // namespace

namespace kest::bdb {

int check_and_rebuild(std::span<const SetFile> files, const std::function<int()> &rebuild,
                      const std::function<int()> &reopen) {
    for (const auto &file : files) {
        if (!file.handle) {
            KEST_ERR(ERR_KLIB_BAD_PARAMETER);
            return -1;
        }
    }
    Decision decision = Decision::none;
    if (inspect_record_files(files, decision) != 0) return -1;
    if (decision == Decision::none && inspect_text_files(files, decision) != 0) return -1;
    if (decision == Decision::none) return 0;
    if (decision == Decision::rebuild) {
        if (rebuild() != 0) return -1;
        // The caller's handles still reach the replaced files: every other
        // holder of them learns from this mark that it must reopen.
        for (const auto &file : files)
            if (KESTBDbDeprecatedSet(file.handle, 1) != 0) return -1;
    }
    return reopen() == 0 ? 1 : -1;
}

}  // namespace kest::bdb
