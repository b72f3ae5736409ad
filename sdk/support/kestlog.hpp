// Internal: what the event log operations share: the file layout, the class
// table, the current maximum size and the small positioned file steps.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kest::eventlog {

inline constexpr unsigned char kMagic[4] = {'K', 'E', 'S', 'T'};
inline constexpr uint32_t kHeaderSize = 16;
inline constexpr off_t kStartField = 8;
inline constexpr off_t kEndField = 12;
inline constexpr uint32_t kRecordHeaderSize = 24;
inline constexpr uint32_t kMaxRecordLength = 65535;
inline constexpr uint32_t kWrapMarkerSize = 2;

// What the configuration says about one log class.
struct LogClass {
    const char *file_key;
    const char *size_key;
    const char *default_file;
    int builtin_size;
};

// The class's keys and defaults; null for class 4 and outside 1-8.
const LogClass *log_class(int number);

// The file a size change of `number` works on (class 2: the manual log).
const char *size_change_file(int number);

// The maximum size the writer keeps a file within, set from the
// configuration before every event.
extern int current_max;

// Called before every write to a log file, with what is about to be written.
// Tests set it to stop a writer at a chosen point; null otherwise.
extern void (*write_hook)(int fd, off_t offset, const void *data, size_t count);

// The header of an empty log: magic, zero reserved bytes, start and end 16.
void fresh_header(unsigned char (&header)[kHeaderSize]);

// open(2) with up to ten retries one second apart; the descriptor or -1.
int open_with_retries(const char *path, int flags, mode_t mode);

// Reads exactly `count` bytes at `offset`; false on failure or a short read.
bool read_at(int fd, off_t offset, void *data, size_t count);

// Writes all `count` bytes at `offset` through KESTLogWriteByte; false on failure.
bool write_at(int fd, off_t offset, const void *data, size_t count);

// 16- and 32-bit big-endian fields.
bool read_u16(int fd, off_t offset, uint32_t &value);
bool read_u32(int fd, off_t offset, uint32_t &value);
bool write_u32(int fd, off_t offset, uint32_t value);

}  // namespace kest::eventlog
