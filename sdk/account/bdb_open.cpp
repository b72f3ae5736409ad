// Opening and creating record files.
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

// A cache file this process may trust: a regular file it owns. Anything else
// in the world-writable /tmp may have been planted by another user.
bool trusted(int fd) {
    struct stat status;
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

BTREEINFO *btree_options(int allow_duplicates) {
    static BTREEINFO duplicates = {R_DUP, 0, 0, 0, 0, nullptr, nullptr, 0};
    return allow_duplicates == 1 ? &duplicates : nullptr;
}

// Lays out an empty record file in a directory of this process's own and
// moves it to `path`, replacing whatever stands there (a planted link is
// replaced, never followed). Returns 0, or -1 with errno set.
int create_record_file(const char *path, int allow_duplicates, int mode) {
    std::string copy = path;
    std::string private_dir = std::string(::dirname(copy.data())) + "/.db.new.XXXXXX";
    if (!::mkdtemp(private_dir.data())) return -1;
    std::string fresh = private_dir + "/db";
    DB *db = dbopen(fresh.c_str(), O_RDWR | O_CREAT, mode, DB_BTREE, btree_options(allow_duplicates));
    int result = db && db->close(db) == 0 && ::rename(fresh.c_str(), path) == 0 ? 0 : -1;
    int saved = errno;
    ::unlink(fresh.c_str());
    ::rmdir(private_dir.c_str());
    errno = saved;
    return result;
}

// Opens the file for the access method without ever following a symbolic
// link and without ever using a file another user could have prepared.
// Returns the descriptor, or -1 with errno set (ENOENT for a missing or
// refused file that is not to be created).
int open_own_file(const char *path, int flags, int allow_duplicates, int mode) {
    int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && trusted(fd)) return fd;
    int saved = errno;
    if (fd >= 0) ::close(fd);
    bool refused = fd >= 0 || saved == ELOOP;
    if (!refused && saved != ENOENT) {
        errno = saved;
        return -1;
    }
    if (refused) kest_syslog(LOG_ERR, "%s:%d %s is not a record file of this user, so rebuild db.", KEST_HERE, path);
    if (!(flags & O_CREAT)) {
        errno = ENOENT;
        return -1;
    }
    if (create_record_file(path, allow_duplicates, mode) != 0) return -1;
    fd = ::open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && !trusted(fd)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

int open_error(int saved_errno) {
    switch (saved_errno) {
    case EINVAL:
        return ERR_KLIB_INVALID;
    case EACCES:
        return ERR_KLIB_PERMISSION;
    case ENOSPC:
        return ERR_KLIB_NO_SPACE;
    case ENOENT:
        return ERR_KLIB_NO_FILE;
    default:
        return ERR_KLIB_OPEN;
    }
}

KESTBDB *open_failed(int saved_errno) {
    int code = open_error(saved_errno);
    if (code == ERR_KLIB_OPEN) {
        errno = saved_errno;
        kest_syslog(LOG_NOTICE, "%s:%d errno=%d/%m, dbopen failed.", KEST_HERE, saved_errno);
    }
    KEST_ERR(code);
    return nullptr;
}

}  // namespace

extern "C" {

KESTBDB *KESTBDbOpenEx(const char *szPath, int flags, int blAllowDup, int mode) {
    if (!szPath || !*szPath) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return nullptr;
    }
    kest::UniqueMalloc<KESTBDB> handle(static_cast<KESTBDB *>(std::calloc(1, sizeof(KESTBDB))));
    if (!handle) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return nullptr;
    }
    kest::UniqueFd checked(open_own_file(szPath, flags, blAllowDup, mode));
    if (!checked) return open_failed(errno);
    // The access method opens the very file checked above through its
    // descriptor's name, so a path swapped in the meantime is never used.
    char fd_path[64];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", checked.get());
    const char *name = ::access(fd_path, F_OK) == 0 ? fd_path : szPath;
    DB *db = dbopen(name, flags & ~O_CREAT, mode, DB_BTREE, btree_options(blAllowDup));
    if (!db) return open_failed(errno);
    // Only a mode that differs is set: a change of the file's status would
    // tell every process keeping the set open that the file changed.
    struct stat held;
    bool mode_differs = ::fstat(checked.get(), &held) != 0 || (held.st_mode & 07777) != static_cast<mode_t>(mode);
    if (mode_differs && ::geteuid() == 0 && ::fchmod(checked.get(), static_cast<mode_t>(mode)) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d errno=%d/%m, chmod failed.", KEST_HERE, saved);
    }
    handle.get()->db = db;
    handle.get()->iCursorType = KEST_BDB_CUR_NEXT;
    handle.get()->fdChecked = checked.release();
    return handle.release();
}

KESTBDB *KESTBDbOpen(const char *szPath, int flags, int blAllowDup) {
    return KESTBDbOpenEx(szPath, flags, blAllowDup, KEST_BDB_MODE_PUBLIC);
}

}  // extern "C"
