// Writing events into the ring log files, and compacting a file into a new one.
//
// The order of the steps is what keeps a file readable when a writer is
// killed: a record is written before the end field that makes it live (with
// an fsync between), the start field is moved past a record (and synced)
// before the record is overwritten, and every stored header is one of the
// states a reader understands. When all records had to be dropped to make
// room, the ring restarts at offset 16 through the state "start at a wrap
// marker, end 16", which reads as empty.
#include <errno.h>
#include <fcntl.h>
#include <kest/eventlog.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/support/byte_order.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/kestlog.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

using namespace kest::eventlog;

namespace {

constexpr int kLockAttempts = 11;  // the first try and ten retries
constexpr size_t kMaxUserName = 255;
constexpr size_t kCopyBufferSize = 256;
constexpr unsigned char kWrapMarker[kWrapMarkerSize] = {0, 0};

// The account name of the effective user, or empty.
std::string_view effective_user_name(std::vector<char> &buffer) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return found ? std::string_view(found->pw_name) : std::string_view();
}

// The acting user as recorded: USERNAME (at most 255 bytes), else the
// effective user's account name; the administrator's "root" reads "admin".
std::string_view acting_user(std::vector<char> &buffer) {
    std::string_view name;
    if (const char *variable = std::getenv("USERNAME"))
        name = std::string_view(variable, ::strnlen(variable, kMaxUserName));
    else
        name = effective_user_name(buffer);
    return name == "root" ? std::string_view("admin") : name;
}

// Lays out one record in a new block; its length in `length`. Null with the
// error code set when the texts do not fit the 16-bit lengths or memory runs out.
unsigned char *build_record(int level, unsigned int code, const std::string_view (&texts)[6], uint32_t &length) {
    size_t total = kRecordHeaderSize;
    for (std::string_view text : texts) total += text.size();
    if (total > kMaxRecordLength) {
        kest_syslog(LOG_ERR, "KESTLogWrite(): event record of %zu bytes refused", total);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return nullptr;
    }
    auto *record = static_cast<unsigned char *>(std::malloc(total));
    if (record == nullptr) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return nullptr;
    }
    length = static_cast<uint32_t>(total);
    kest::store_be16(record, static_cast<uint16_t>(total));
    kest::store_be16(record + 2, static_cast<uint16_t>(level));
    kest::store_be32(record + 4, static_cast<uint32_t>(::time(nullptr)));
    kest::store_be16(record + 8, static_cast<uint16_t>(texts[0].size()));
    kest::store_be16(record + 10, static_cast<uint16_t>(texts[1].size()));
    kest::store_be32(record + 12, code);
    for (int argument = 0; argument < 4; ++argument)
        kest::store_be16(record + 16 + 2 * argument, static_cast<uint16_t>(texts[2 + argument].size()));
    unsigned char *next = record + kRecordHeaderSize;
    for (std::string_view text : texts) {
        if (text.empty()) continue;
        std::memcpy(next, text.data(), text.size());
        next += text.size();
    }
    return record;
}

// Holds the file's exclusive lock, when it could be had, until the end of the scope.
class LogLock {
public:
    explicit LogLock(int fd) : fd_(fd) {
        for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                return;
            }
            if (attempt < kLockAttempts) ::sleep(1);
        }
    }
    LogLock(const LogLock &) = delete;
    LogLock &operator=(const LogLock &) = delete;
    ~LogLock() {
        if (locked_) ::flock(fd_, LOCK_UN);
    }

private:
    int fd_;
    bool locked_ = false;
};

// One append to an open log file: the header fields as they stand on disk
// and the steps that change them.
class RingWriter {
public:
    RingWriter(int fd, const unsigned char *record, uint32_t length, uint32_t max)
        : fd_(fd), record_(record), length_(length), max_(max) {}

    int append() {
        if (!prepare_header()) return -1;
        // Unsigned on purpose: an end within two bytes of the maximum, or
        // beyond it, counts as ample room.
        room_ = max_ - end_ - kWrapMarkerSize;
        if (end_ >= start_ ? !append_straight() : !append_wrapped()) return -1;
        return store_end(end_) ? 0 : -1;
    }

private:
    // A missing or foreign header, or one whose fields point outside the
    // file, starts an empty log; each in one write, so that no reader ever
    // sees half a header.
    bool prepare_header() {
        unsigned char magic[sizeof kMagic];
        if (!read_at(fd_, 0, magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
            unsigned char header[kHeaderSize];
            fresh_header(header);
            if (!write_step(0, header, sizeof header, "sdk/kestlog1: line 99")) return false;
        }
        struct stat status {};
        bool valid = ::fstat(fd_, &status) == 0 && read_u32(fd_, kStartField, start_) &&
                     read_u32(fd_, kEndField, end_) && start_ >= kHeaderSize && end_ >= kHeaderSize &&
                     start_ <= status.st_size && end_ <= status.st_size;
        if (!valid) {
            start_ = end_ = kHeaderSize;
            unsigned char fields[8];
            kest::store_be32(fields, kHeaderSize);
            kest::store_be32(fields + 4, kHeaderSize);
            if (!write_step(kStartField, fields, sizeof fields, "sdk/kestlog1: line 104")) return false;
        }
        return true;
    }

    // Whether the record can be placed at all after dropping old records:
    // records are only dropped for one that fits the ring.
    bool fits_ring() const {
        if (uint64_t{kHeaderSize} + length_ + kWrapMarkerSize <= max_) return true;
        kest_syslog(LOG_ERR, "KESTLogWrite(): event record of %u bytes does not fit a log of %u bytes", length_, max_);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return false;
    }

    // Records from start to end, not wrapped.
    bool append_straight() {
        if (room_ >= length_) return write_record(end_, "sdk/kestlog1 : line 335");
        if (!fits_ring()) return false;
        if (!write_step(end_, kWrapMarker, sizeof kWrapMarker, "sdk/kestlog1 : lline 349")) return false;
        uint32_t freed = 0;
        do {
            uint32_t dropped = 0;
            if (!oldest_length(dropped)) {
                // At the marker just written: every record is dropped.
                if (start_ == end_) return restart_empty();
                return malformed();
            }
            // Records before the wrap end exactly at end.
            if (uint64_t{start_} + dropped > end_) return malformed();
            start_ += dropped;
            freed += dropped;
            if (!store_start()) return false;
        } while (length_ >= freed);
        end_ = kHeaderSize;
        return write_record(end_, "sdk/kestlog1 : line 371");
    }

    // Records from start up to the wrap marker, then from 16 to end.
    bool append_wrapped() {
        uint32_t gap = start_ - end_;
        if (gap > length_) return write_record(end_, "sdk/kestlog1 : line 335");
        if (!fits_ring()) return false;
        const uint32_t stored_end = end_;
        bool first_pass = true;
        do {
            uint32_t dropped = 0;
            if (oldest_length(dropped)) {
                start_ += dropped;
                gap += dropped;
            } else if (!first_pass) {
                // Back at the marker just written: every record is dropped.
                if (start_ == stored_end) return restart_empty();
                return malformed();
            } else {
                first_pass = false;
                start_ = kHeaderSize;
                if (end_ == kHeaderSize) {
                    // Nothing lies before end: the log is empty.
                    if (!store_start()) return false;
                    break;
                }
                uint32_t first = 0;
                if (!oldest_length(first)) {
                    kest_syslog(LOG_ERR, "sdk/kestlog1 : lline %d", 150);
                    return malformed();
                }
                gap = room_;
                if (room_ < length_) {
                    if (!write_step(end_, kWrapMarker, sizeof kWrapMarker, "sdk/kestlog1 : lline 410")) return false;
                    end_ = kHeaderSize;
                    start_ = kHeaderSize + first;
                    gap = first;
                }
            }
            if (!store_start()) return false;
        } while (length_ >= gap);
        return write_record(end_, "sdk/kestlog1 : lline 432");
    }

    // The length of the record at start; false at a wrap marker, at a length
    // shorter than a record, or when it cannot be read.
    bool oldest_length(uint32_t &length) const {
        return read_u16(fd_, start_, length) && length >= kRecordHeaderSize;
    }

    // No record where one must be: the write ends, the end field unchanged.
    static bool malformed() {
        KEST_ERR(ERR_KLIB_MALFORMED);
        return false;
    }

    // Every record has been dropped and a wrap marker lies at start: end moves
    // to 16 first ("marker, then nothing" reads as empty), then start, and
    // the record goes to 16.
    bool restart_empty() {
        if (!store_end(kHeaderSize)) return false;
        start_ = end_ = kHeaderSize;
        return store_start() && write_record(end_, "sdk/kestlog1 : line 371");
    }

    bool write_record(uint32_t offset, const char *failure) {
        if (!write_step(offset, record_, length_, failure)) return false;
        end_ = offset + length_;
        return true;
    }

    bool store_start() {
        if (!write_field(kStartField, start_, "sdk/kestlog1: line 160")) return false;
        if (::fsync(fd_) != 0) {
            KEST_ERR(ERR_KLIB_WRITE);
            return false;
        }
        return true;
    }

    bool store_end(uint32_t end) {
        if (::fsync(fd_) != 0) {
            KEST_ERR(ERR_KLIB_WRITE);
            return false;
        }
        return write_field(kEndField, end, "sdk/kestlog1: line 138");
    }

    bool write_field(off_t offset, uint32_t value, const char *failure) {
        unsigned char bytes[4];
        kest::store_be32(bytes, value);
        return write_step(offset, bytes, sizeof bytes, failure);
    }

    bool write_step(off_t offset, const void *data, size_t count, const char *failure) {
        if (write_at(fd_, offset, data, count)) return true;
        kest_syslog(LOG_ERR, "%s", failure);
        KEST_ERR(ERR_KLIB_WRITE);
        return false;
    }

    int fd_;
    const unsigned char *record_;
    uint32_t length_;
    uint32_t max_;
    uint32_t start_ = kHeaderSize;
    uint32_t end_ = kHeaderSize;
    uint32_t room_ = 0;
};

// Walks the live records of a log file, oldest first.
class RecordCursor {
public:
    RecordCursor(int fd, off_t size, uint32_t start, uint32_t end)
        : fd_(fd), size_(size), position_(start), end_(end), wrapped_(start > end) {}

    // The next record's offset and length; false when there is none.
    bool next(uint32_t &offset, uint32_t &length) {
        if (!wrapped_ && position_ >= end_) return false;
        if (!record_at(position_, length)) {
            if (!wrapped_) return false;
            // The wrap marker: the newer records start at 16.
            wrapped_ = false;
            position_ = kHeaderSize;
            if (position_ >= end_ || !record_at(position_, length)) return false;
        }
        // In the newer part records end at end; one running past it is damage.
        if (!wrapped_ && uint64_t{position_} + length > end_) return false;
        offset = position_;
        position_ += length;
        return true;
    }

    bool wrapped() const { return wrapped_; }

private:
    bool record_at(uint32_t offset, uint32_t &length) const {
        return read_u16(fd_, offset, length) && length >= kRecordHeaderSize && offset + off_t{length} <= size_;
    }

    int fd_;
    off_t size_;
    uint32_t position_;
    uint32_t end_;
    bool wrapped_;
};

// Appends the record at `offset` of `from`, whole, to `to`.
bool copy_record(int from, int to, uint32_t offset, uint32_t length, uint32_t &written) {
    unsigned char buffer[kCopyBufferSize];
    while (length > 0) {
        size_t chunk = std::min<size_t>(length, sizeof buffer);
        if (!read_at(from, offset, buffer, chunk) || !write_at(to, written, buffer, chunk)) return false;
        offset += static_cast<uint32_t>(chunk);
        written += static_cast<uint32_t>(chunk);
        length -= static_cast<uint32_t>(chunk);
    }
    return true;
}

// The counter that keeps the temporary names of one process apart.
unsigned shrink_counter = 0;

}  // namespace

extern "C" int KESTLogWrite(const char *path, int level, unsigned int eventCode, const char *a1, const char *a2,
                            const char *a3, const char *a4) {
    if (path == nullptr || a1 == nullptr || a2 == nullptr || a3 == nullptr || a4 == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueFd fd(open_with_retries(path, O_RDWR | O_CREAT | O_NONBLOCK, 0600));
    if (!fd) {
        kest_syslog(LOG_ERR, "logfile %s open error while writing!", path);
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    int result;
    {
        LogLock lock(fd.get());
        std::vector<char> account_buffer;
        const std::string_view texts[6] = {program_invocation_short_name, acting_user(account_buffer), a1, a2, a3, a4};
        uint32_t length = 0;
        kest::UniqueMalloc<unsigned char> record(build_record(level, eventCode, texts, length));
        if (!record) return -1;
        result = RingWriter(fd.get(), record.get(), length, static_cast<uint32_t>(current_max)).append();
    }
    if (fd.close() != 0 && result == 0) {
        KEST_ERR(ERR_KLIB_WRITE);
        result = -1;
    }
    if (result == 0) ::chmod(path, 0600);
    return result;
}

extern "C" int KESTLogShrink(int excess, const char *path) {
    if (path == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (::access(path, F_OK) != 0) {
        KEST_ERR(ERR_KLIB_NO_FILE);
        return -1;
    }
    kest::UniqueFd old_file(open_with_retries(path, O_RDONLY | O_NONBLOCK, 0));
    if (!old_file) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    uint32_t start = kHeaderSize, end = kHeaderSize;
    if (!read_u32(old_file.get(), kStartField, start) || !read_u32(old_file.get(), kEndField, end))
        start = end = kHeaderSize;
    struct stat status {};
    if (::fstat(old_file.get(), &status) != 0) status.st_size = 0;

    // Drop the oldest records until at least `excess` bytes are gone.
    RecordCursor cursor(old_file.get(), status.st_size, start, end);
    uint32_t offset = 0, length = 0;
    bool have_record = cursor.next(offset, length);
    for (int64_t skipped = 0; have_record && skipped < excess; have_record = cursor.next(offset, length))
        skipped += length;

    char temp_path[1024];
    int name_length = std::snprintf(temp_path, sizeof temp_path, "%s%d-%u", path, static_cast<int>(::getpid()),
                                    shrink_counter++);
    if (name_length < 0 || static_cast<size_t>(name_length) >= sizeof temp_path) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    kest::UniqueFd new_file(open_with_retries(temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0600));
    if (!new_file) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    kest::ScopeExit remove_temp{[&] { ::unlink(temp_path); }};
    unsigned char header[kHeaderSize];
    fresh_header(header);
    if (!write_at(new_file.get(), 0, header, sizeof header)) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }

    // The survivors, in order, laid out from 16.
    const bool copying_wrapped = cursor.wrapped();
    uint32_t written = kHeaderSize;
    for (; have_record; have_record = cursor.next(offset, length)) {
        if (!copy_record(old_file.get(), new_file.get(), offset, length, written)) {
            if (copying_wrapped)
                kest_syslog(LOG_ERR, "sdk/kestlog1 : line 533");
            else
                kest_syslog(LOG_ERR, "sdk/kestlog1 : line %d", 162);
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    old_file.reset();

    if (!write_u32(new_file.get(), kEndField, written) || ::fchmod(new_file.get(), 0600) != 0 ||
        ::fsync(new_file.get()) != 0 || new_file.close() != 0) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    if (::rename(temp_path, path) != 0) {
        KEST_ERR(ERR_KLIB_RENAME);
        return -1;
    }
    remove_temp.dismiss();
    return 0;
}
