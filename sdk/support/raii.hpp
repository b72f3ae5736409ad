// Internal: small owning guards, so every resource is released on every path.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kest {

// Owns a file descriptor; closes it unless released.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports the result (a failed close can mean lost data).
    int close() {
        int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_ = -1;
};

// Owns a stdio stream; closes it unless released.
class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(FILE *file) : file_(file) {}
    UniqueFile(UniqueFile &&other) noexcept : file_(other.release()) {}
    UniqueFile &operator=(UniqueFile &&other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFile(const UniqueFile &) = delete;
    UniqueFile &operator=(const UniqueFile &) = delete;
    ~UniqueFile() { reset(); }

    FILE *get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    FILE *release() { return std::exchange(file_, nullptr); }
    void reset(FILE *file = nullptr) {
        if (file_) std::fclose(file_);
        file_ = file;
    }
    int close() {
        int result = file_ ? std::fclose(file_) : 0;
        file_ = nullptr;
        return result;
    }

private:
    FILE *file_ = nullptr;
};

// Owns a malloc'd block; frees it unless released.
template <typename T>
class UniqueMalloc {
public:
    UniqueMalloc() = default;
    explicit UniqueMalloc(T *block) : block_(block) {}
    UniqueMalloc(UniqueMalloc &&other) noexcept : block_(other.release()) {}
    UniqueMalloc &operator=(UniqueMalloc &&other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueMalloc(const UniqueMalloc &) = delete;
    UniqueMalloc &operator=(const UniqueMalloc &) = delete;
    ~UniqueMalloc() { reset(); }

    T *get() const { return block_; }
    T *&ref() { return block_; }  // for operations that move the block
    explicit operator bool() const { return block_ != nullptr; }
    T *release() { return std::exchange(block_, nullptr); }
    void reset(T *block = nullptr) {
        std::free(block_);
        block_ = block;
    }

private:
    T *block_ = nullptr;
};

// Owns a directory stream.
class UniqueDir {
public:
    explicit UniqueDir(DIR *dir) : dir_(dir) {}
    UniqueDir(const UniqueDir &) = delete;
    UniqueDir &operator=(const UniqueDir &) = delete;
    ~UniqueDir() {
        if (dir_) ::closedir(dir_);
    }
    DIR *get() const { return dir_; }
    explicit operator bool() const { return dir_ != nullptr; }

private:
    DIR *dir_;
};

// Runs a callable when the scope ends, unless dismissed.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F action) : action_(std::move(action)) {}
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;
    ~ScopeExit() {
        if (armed_) action_();
    }
    void dismiss() { armed_ = false; }

private:
    F action_;
    bool armed_ = true;
};

}  // namespace kest
