// Internal: a record set a process keeps open between look-ups, re-checked
// with one stat per file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <vector>

namespace kest::account {

// Opening a set checks every record file against the text files it
// mirrors, which costs more than the look-up itself. The set is kept open
// instead and handed out again while none of its files changed since it was
// opened: the text files (and the commit record) by path, the record files
// by path against the very files the handles hold, so an outside edit, a
// dump or a rebuild of another process is seen by the next call. A status
// taken within a moment of a file's change is never trusted (a second change
// in the same clock tick could keep its time); a child process opens its
// own set. Look-ups only read through the set, so it holds nothing to write. The caller holds the set's read locks and uses the set only
// until it releases them; one thread.
class KeptOpenSet {
public:
    struct Spec {
        std::vector<const char *> text_paths;  // the text files the set mirrors
        const char *commit_record;              // present: a dump to complete first
        std::vector<const char *> record_paths;  // the live record files
        std::function<void *()> open;           // opens and checks the live set
        std::function<void(void *)> close;
        std::function<std::vector<int>(void *)> record_fds;  // in the order of record_paths
    };
    explicit KeptOpenSet(Spec spec) : spec_(std::move(spec)) {}
    ~KeptOpenSet();
    KeptOpenSet(const KeptOpenSet &) = delete;
    KeptOpenSet &operator=(const KeptOpenSet &) = delete;

    // The set, current with its files: kept or opened anew. NULL when the
    // open failed (its error code set).
    void *current();

private:
    struct Status {
        bool present = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        struct timespec mtime = {};
        struct timespec ctime = {};
        bool operator==(const Status &other) const;
    };
    static Status of(const struct stat *status);
    static Status of_path(const char *path);
    bool unchanged() const;

    Spec spec_;
    void *set_ = nullptr;
    pid_t owner_ = 0;
    bool trusted_ = false;
    std::vector<Status> status_;  // text files, then record files
};

}  // namespace kest::account
