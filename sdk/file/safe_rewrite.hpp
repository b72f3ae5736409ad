// Internal: the safe rewrite of a configuration file, and the small stream
// steps the configuration-file operations share.
//
// A rewrite streams the new content into a temporary file beside the target
// ("<path>.XXXXXX", so the final rename stays within one file system), then
// flushes and syncs it, gives it the target's owner, group and mode bits
// (set-id and sticky bits included) and renames it over the target. Readers
// see the complete old file until the rename and the complete new one after
// it. Until commit() succeeds the temporary file is removed on every way out
// and the target is left as it was.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string_view>

#include "sdk/support/raii.hpp"

namespace kest::file {

class SafeRewrite {
public:
    SafeRewrite() = default;
    SafeRewrite(const SafeRewrite &) = delete;
    SafeRewrite &operator=(const SafeRewrite &) = delete;
    ~SafeRewrite();

    // Reads the status of the target, open for reading as `target`: its
    // owner and mode are what the new file gets. Returns 0, or -1 with 0x2700
    // (status unreadable) or 0x0900 (the target is a directory).
    int inspect(FILE *target);

    // As inspect(), from the path: a target that does not exist yet gets this
    // process's user and group and `mode_if_new`. Returns 0, or -1 with
    // 0x2700 (status unreadable) or 0x0900 (a directory).
    int inspect_path(const char *path, mode_t mode_if_new);

    // Creates the temporary file beside `path` (after inspect()). Returns 0,
    // or -1 with 0x0900 (cannot be created or opened). With `owned` its name
    // carries this process's id ("<path>.<pid>.XXXXXX"), so that a later
    // writer can tell a leftover of a dead process from a live rewrite.
    int begin(const char *path, bool owned = false);

    // inspect() and begin() in one step.
    int begin(FILE *target, const char *path) { return inspect(target) == 0 ? begin(path) : -1; }

    // The target's status as inspect() read it.
    const struct stat &status() const { return status_; }

    // The stream on the temporary file, for the new content.
    FILE *out() const { return out_.get(); }

    // Flushes, syncs, carries owner, group and mode over, closes and renames
    // the temporary file over the target. Returns 0, or -1 with 0x0B00 or
    // 0x2800 (rename); the temporary file is then removed.
    int commit();

    // The two halves of commit(), for a change of several files that must
    // all be complete before the first is replaced. prepare() flushes,
    // syncs, carries owner, group and mode over and closes (0, or -1 with
    // 0x0B00); install() renames (0, or -1 with 0x2800).
    int prepare();
    int install();

    // The temporary file's path, the target's path, and the status of the
    // new file as prepare() left it (what the target has after install()).
    const char *temp_path() const { return temp_path_; }
    const char *target_path() const { return path_; }
    const struct stat &written() const { return written_; }

    // Leaves the temporary file in place on every way out from now on: its
    // fate belongs to whoever recorded it (an intent record of a commit).
    void keep_temp() { temp_exists_ = false; }

private:
    char temp_path_[4096] = {};
    const char *path_ = nullptr;
    struct stat status_ = {};
    struct stat written_ = {};
    UniqueFile out_;
    bool temp_exists_ = false;
};

// Opens the existing file `path` with `mode` ("re", "r+e"). When it cannot
// be opened, sets 0x0900 at the caller's position `file`, `line` (pass
// KEST_HERE) and returns an empty guard.
UniqueFile open_existing(const char *path, const char *mode, const char *file, int line);

// Creates the missing file `path` with what `write` puts into the stream
// (false: the write failed), synced to the disk. Only a file that does not
// exist yet is created: one that exists but could not be opened is never
// truncated. Returns 1, or -1 with 0x0900 (cannot be created) or 0x0B00
// (write or sync failed), set at the caller's position `file`, `line`.
int create_with(const char *path, const std::function<bool(FILE *)> &write, const char *file, int line);

// Writes all bytes of `text`; false on failure.
bool write_text(FILE *out, std::string_view text);

// Writes `text` and a newline; false on failure.
bool write_line(FILE *out, std::string_view text);

// Flushes, syncs and closes `file`; false when any step fails (the stream is
// closed in every case).
bool sync_and_close(UniqueFile &file);

}  // namespace kest::file
