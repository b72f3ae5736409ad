// Test support for the configuration-file tests.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <kest/szlist.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

namespace kest::testing {

// Lowers the size limit of files this process writes, so that writing past
// `bytes` fails (EFBIG) instead of raising SIGXFSZ; restored at scope end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_handler_);
    }

private:
    struct rlimit saved_ {};
    void (*saved_handler_)(int) = SIG_DFL;
};

// Names of the entries of `dir`, sorted.
inline std::vector<std::string> dir_entries(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

inline struct stat status_of(const std::string &path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status;
}

// A string hash map owned by a test, filled from key-value pairs in order.
class TestMap {
public:
    TestMap(std::initializer_list<std::pair<const char *, const char *>> entries) : map_(PslKLIBSzHashAlloc(512)) {
        for (const auto &[key, value] : entries) KLIBSzHashSetValue(&map_, key, value);
    }
    TestMap(const TestMap &) = delete;
    TestMap &operator=(const TestMap &) = delete;
    ~TestMap() { KLIBSzHashFree(map_); }
    KLIBSzHash *get() const { return map_; }
    KLIBSzHash **ref() { return &map_; }

private:
    KLIBSzHash *map_;
};

// The entry format the backup-set files are written with.
inline constexpr char kTabbedEntry[] = "\t%s=\"%s\"\n";

// Keys whose home slots (a 2, c 3, b 18 of 31) differ from their order here,
// so the slot order of written entries shows.
inline TestMap make_abc() { return TestMap{{"b", "2"}, {"a", "1"}, {"c", "3"}}; }

}  // namespace kest::testing
