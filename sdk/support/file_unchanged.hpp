// Whether a file is still as an earlier stat() saw it.
#pragma once

#include <sys/stat.h>

namespace kest {

// True when `now` shows the same file as `then` (device and inode), of the
// same type and length, with the same modification and change times: no
// write, truncation, replacement or change of mode happened in between
// through the file system.
inline bool same_file_unchanged(const struct stat &then, const struct stat &now) {
    return then.st_dev == now.st_dev && then.st_ino == now.st_ino && then.st_mode == now.st_mode &&
           then.st_size == now.st_size && then.st_mtim.tv_sec == now.st_mtim.tv_sec &&
           then.st_mtim.tv_nsec == now.st_mtim.tv_nsec && then.st_ctim.tv_sec == now.st_ctim.tv_sec &&
           then.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

}  // namespace kest
