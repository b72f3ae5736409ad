/*
 * Implements SafeRewrite and the stream helpers the file operations share. A rewrite runs inspect
 * or inspect_path to fill status_, then begin, which creates the temporary file and opens out_,
 * then commit, which is prepare followed by install. temp_exists_ decides whether the destructor
 * unlinks the temporary file; install and keep_temp clear it. create_with makes only files that do
 * not exist yet.
 */
#include "sdk/file/safe_rewrite.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "sdk/support/error.hpp"

namespace kest::file {

SafeRewrite::~SafeRewrite() {
    out_.reset();
    // Runs only while the temporary file is still this object's own: after begin created it and
    // before install or keep_temp.
    if (temp_exists_) ::unlink(temp_path_);
}

int SafeRewrite::inspect(FILE *target) {
    // fstat on the open descriptor reads the file actually being read, not whatever the path names
    // now.
    if (::fstat(::fileno(target), &status_) != 0) {
        KEST_ERR(ERR_KLIB_STAT);
        return -1;
    }
    if (S_ISDIR(status_.st_mode)) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    return 0;
}

int SafeRewrite::inspect_path(const char *path, mode_t mode_if_new) {
    if (::stat(path, &status_) != 0) {
        if (errno != ENOENT) {
            KEST_ERR(ERR_KLIB_STAT);
            return -1;
        }
        // A missing target is described from scratch: the effective user and group, with S_IFREG
        // added so the directory test below passes.
        status_ = {};
        status_.st_uid = ::geteuid();
        status_.st_gid = ::getegid();
        status_.st_mode = S_IFREG | mode_if_new;
    }
    if (S_ISDIR(status_.st_mode)) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    return 0;
}

int SafeRewrite::begin(const char *path, bool owned) {
    // A cut-off name would no longer end in the six X of the template.
    int length = owned ? std::snprintf(temp_path_, sizeof temp_path_, "%s.%ld.XXXXXX", path, static_cast<long>(::getpid()))
                       : std::snprintf(temp_path_, sizeof temp_path_, "%s.XXXXXX", path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof temp_path_) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    // mkostemp fills in the six X of temp_path_ in place and creates the file exclusively.
    UniqueFd fd(::mkostemp(temp_path_, O_CLOEXEC));
    if (!fd) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    // Set as soon as the file exists, so an fdopen failure below still has it removed by the
    // destructor.
    temp_exists_ = true;
    out_.reset(::fdopen(fd.get(), "w"));
    if (!out_) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    // The stream now owns the descriptor; released only after fdopen succeeded, otherwise the
    // guard closes it.
    fd.release();
    // Only the pointer is kept, so the caller's string must stay valid until install.
    path_ = path;
    return 0;
}

int SafeRewrite::commit() { return prepare() == 0 ? install() : -1; }

int SafeRewrite::prepare() {
    if (std::fflush(out_.get()) != 0) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    int fd = ::fileno(out_.get());
    // Owner before mode: a change of owner clears the set-id bits.
    if (::fsync(fd) != 0 || ::fchown(fd, status_.st_uid, status_.st_gid) != 0 ||
        ::fchmod(fd, status_.st_mode & 07777) != 0 || ::fstat(fd, &written_) != 0) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    // Once closed, out_ is empty and the destructor's reset has nothing to do; the temporary file
    // remains until install.
    if (out_.close() != 0) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    return 0;
}

int SafeRewrite::install() {
    if (::rename(temp_path_, path_) != 0) {
        KEST_ERR(ERR_KLIB_RENAME);
        return -1;
    }
    // The temporary name is now the target's, so the destructor must not unlink it.
    temp_exists_ = false;
    return 0;
}

namespace {

FILE *create_new_file(const char *path) {
    // O_EXCL fails on an existing path, so an existing file is never truncated; 0666 is narrowed
    // by the umask.
    UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return nullptr;
    FILE *file = ::fdopen(fd.get(), "w");
    if (file) fd.release();
    return file;
}

}  // namespace

UniqueFile open_existing(const char *path, const char *mode, const char *file, int line) {
    UniqueFile opened(std::fopen(path, mode));
    if (!opened) KLIBErrSetEx(ERR_KLIB_OPEN, file, line);
    return opened;
}

int create_with(const char *path, const std::function<bool(FILE *)> &write, const char *file, int line) {
    UniqueFile created(create_new_file(path));
    if (!created) {
        KLIBErrSetEx(ERR_KLIB_OPEN, file, line);
        return -1;
    }
    if (!write(created.get()) || !sync_and_close(created)) {
        KLIBErrSetEx(ERR_KLIB_WRITE, file, line);
        return -1;
    }
    return 1;
}

bool write_text(FILE *out, std::string_view text) {
    // Empty text writes nothing and counts as success; with an element size of 1, fwrite returns
    // the byte count.
    return text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

bool write_line(FILE *out, std::string_view text) { return write_text(out, text) && write_text(out, "\n"); }

bool sync_and_close(UniqueFile &file) {
    bool flushed = std::fflush(file.get()) == 0;
    // The sync is tried only after a good flush, but the close runs in every case.
    bool synced = flushed && ::fsync(::fileno(file.get())) == 0;
    bool closed = file.close() == 0;
    return flushed && synced && closed;
}

}  // namespace kest::file
