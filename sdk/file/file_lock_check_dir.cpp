// Making sure the lock directory and every lock file exist.
#include <fcntl.h>
#include <kest/lock.h>
#include <sys/stat.h>

#include <cerrno>

#include "sdk/file/file_lock_table.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

extern "C" {

int KLIBFileLockCheckDir(void) {
    struct stat status {};
    const char *dir = kest::file_lock::kLockDir;
    if (stat(dir, &status) != 0 || !S_ISDIR(status.st_mode)) {
        // Made private first, opened up only once it is complete. Another
        // program may create it at the same moment: the loser of that race
        // finds the directory there, which is all it needs.
        bool made = mkdir(dir, 0700) == 0;
        bool there = made || (errno == EEXIST && stat(dir, &status) == 0 && S_ISDIR(status.st_mode));
        if (!there || (made && chmod(dir, 0755) != 0)) {
            KEST_ERR(ERR_KLIB_MKDIR);
            return -1;
        }
    }
    for (const kest::file_lock::Row &row : kest::file_lock::table()) {
        if (stat(row.path, &status) == 0 && S_ISREG(status.st_mode)) continue;
        // /tmp is shared: never follow a link planted in place of a lock file
        // (it would create a file elsewhere), and never wait on a FIFO.
        // Nothing to truncate: the lock files carry no data.
        kest::UniqueFd created{open(row.path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666)};
        if (!created) {
            KEST_ERR(ERR_KLIB_OPEN);
            return -1;
        }
    }
    return 0;
}

}  // extern "C"
