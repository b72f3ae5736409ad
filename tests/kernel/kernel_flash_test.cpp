// The library's flash operations on a real kernel's MTD drivers. Runs inside
// the virtual machine of `make test-kernel` (scripts/kernel-test), linked
// statically from the library's archives and the Linux platform layer, so
// every request goes to Debian's kernel as the updater's would.
//
//   kernel_flash_test device LABEL /dev/mtdN LOCK_ANSWER
//       every operation on a whole writable device; LOCK_ANSWER is what the
//       driver answers to lock and unlock: 0, or the errno of a chip
//       without lock bits (95, or the kernel-internal 524)
//   kernel_flash_test fis LABEL EXPECTED FLASH_BASE
//       the partitions the kernel's RedBoot parser made and the FIS
//       directory as the library reads it, against EXPECTED (one partition
//       a line: name, offset in the flash, size, tab-separated, in flash
//       order); FLASH_BASE is the flash address of the flash's first byte
//   kernel_flash_test unparsed LABEL
//       the kernel's RedBoot parser found no directory: the flash is one
//       device, unpartitioned
//
// Prints "ok - ..." or "FAIL - ...: detail" per check and exits 1 when any
// check failed.
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <kest/mtd.h>

#include "platform/platform.hpp"
#include "sdk/support/fd_io.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

// The errno the kernel gives for an ioctl request the driver does not know; both appliance
// requests must meet it here.
constexpr int kNoSuchRequest = ENOTTY;
constexpr int kCopyChunk = 16384;  // the updater writes and reads back in such chunks

// Counts and prints each result as an 'ok' or 'FAIL' line prefixed with the run's label; failed()
// decides the exit code.
class Checks {
public:
    explicit Checks(std::string label) : label_(std::move(label)) {}

    // Returns ok, so callers can stop a run when an essential first check fails.
    bool check(bool ok, const std::string &what, const std::string &detail = {}) {
        if (ok) {
            ++passed_;
            std::printf("ok - %s: %s\n", label_.c_str(), what.c_str());
        } else {
            ++failed_;
            std::printf("FAIL - %s: %s%s%s\n", label_.c_str(), what.c_str(), detail.empty() ? "" : ": ",
                        detail.c_str());
        }
        // Flushed per line, so each result reaches the output before the next check runs.
        std::fflush(stdout);
        return ok;
    }
    int failed() const { return failed_; }

private:
    std::string label_;
    int passed_ = 0;
    int failed_ = 0;
};

// Gives 0x-prefixed lowercase hex; 24 characters hold '0x', 16 digits and the terminator.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Gives the whole file as text with trailing newlines and spaces stripped. An unreadable path
// yields an empty string.
std::string read_text(const std::string &path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Reads /sys/class/mtd/<node>/<attribute> for the node named by the path's last component;
// '/dev/mtd0' and "size" read /sys/class/mtd/mtd0/size. Base 0 accepts decimal or 0x text, and an
// empty read gives 0.
uint64_t sysfs_number(const std::string &device, const char *attribute) {
    std::string name = device.substr(device.rfind('/') + 1);
    return std::strtoull(read_text("/sys/class/mtd/" + name + "/" + attribute).c_str(), nullptr, 0);
}

// The library's log since the last call, and whether a message holds `fragment`.
bool logged(const std::string &fragment) { return kest::log::captured_contains(fragment); }

// True when the library printed a raw 'Unknown error' text for an errno it could not name.
bool any_unknown_error_text() { return logged("Unknown error"); }

// Text of the newest captured log entry, passed as the detail of a failing check.
std::string last_log() {
    const auto &entries = kest::log::captured();
    return entries.empty() ? std::string("(nothing logged)") : entries.back().text;
}

// Bytes at `offset` of a pattern that differs in every block and byte.
std::vector<unsigned char> pattern(size_t length, uint32_t seed) {
    // The seed is mixed first, so different sizes give different images. Each step then applies a
    // multiply-and-add to the state and keeps bits 16 to 23 as the byte.
    std::vector<unsigned char> bytes(length);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<unsigned char>(state >> 16);
    }
    return bytes;
}

// Writes `bytes` from the start of the device in the updater's chunks.
bool write_device(const std::string &device, const std::vector<unsigned char> &bytes) {
    // The device is opened write-only; a short write fails the whole copy, and the result of the
    // close counts too.
    kest::UniqueFd fd(::open(device.c_str(), O_WRONLY));
    if (!fd) return false;
    for (size_t done = 0; done < bytes.size();) {
        size_t piece = std::min<size_t>(kCopyChunk, bytes.size() - done);
        ssize_t wrote = ::write(fd.get(), bytes.data() + done, piece);
        if (wrote != static_cast<ssize_t>(piece)) return false;
        done += piece;
    }
    return fd.close() == 0;
}

std::vector<unsigned char> read_device(const std::string &device, size_t length) {
    std::vector<unsigned char> bytes(length);
    kest::UniqueFd fd(::open(device.c_str(), O_RDONLY));
    // An open failure or a short read gives an empty vector, which the size and content
    // comparisons of the callers reject.
    if (!fd || kest::read_full(fd.get(), bytes.data(), length) != static_cast<ssize_t>(length)) return {};
    return bytes;
}

// Stores the value big-endian; get_be32 reads it back the same way.
void put_be32(unsigned char *at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

uint32_t get_be32(const unsigned char *at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | uint32_t{at[3]};
}

// Defaulted == lets whole layouts be compared as vectors, element by element and in order.
struct Partition {
    std::string name;
    uint64_t offset;
    uint64_t size;
    bool operator==(const Partition &) const = default;
};

// Gives for example '[zImage] 0xffe00000+0xa0000, [rd.gz] 0xffea0000+0x80000'; an empty list gives
// '(none)'.
std::string describe(const std::vector<Partition> &partitions) {
    std::string text;
    for (const Partition &p : partitions)
        text += (text.empty() ? "" : ", ") + ("[" + p.name + "] " + hex(p.offset) + "+" + hex(p.size));
    return text.empty() ? "(none)" : text;
}

// ---- device ----------------------------------------------------------------

void check_geometry(Checks &checks, const std::string &device) {
    // The library's device info must match the kernel's sysfs size and erase size.
    mtd_info_user info{};
    checks.check(KESTMTDGetDeviceInfo(device.c_str(), &info, sizeof info) == 0, "device info", last_log());
    checks.check(info.size == sysfs_number(device, "size") && info.erasesize == sysfs_number(device, "erasesize"),
                 "device info matches the kernel's sysfs", hex(info.size) + " " + hex(info.erasesize));
    unsigned char short_buffer[31];
    // Cleared right before the call, so logged() sees only this call's messages.
    kest::log::clear_captured();
    // 31 bytes is below sizeof(mtd_info_user); the call must refuse it and log 'parameter error'.
    checks.check(KESTMTDGetDeviceInfo(device.c_str(), short_buffer, sizeof short_buffer) == -1 &&
                     logged("parameter error"),
                 "device info refuses a 31-byte buffer");
}

void check_read_only_node(Checks &checks, const std::string &device) {
    // The kernel's read-only node for /dev/mtdN is /dev/mtdNro.
    const std::string read_only = device + "ro";
    mtd_info_user info{};
    checks.check(KESTMTDGetDeviceInfo(read_only.c_str(), &info, sizeof info) == 0 &&
                     info.size == sysfs_number(device, "size"),
                 "device info through the read-only node", last_log());
    // The kernel refuses to open the read-only node for writing: EACCES.
    struct Case {
        const char *what;
        int (*call)(const char *);
    };
    // Each operation that needs write access must fail on the read-only node and log 'errno = '
    // followed by EACCES's number.
    const Case refused[] = {{"erase", KESTMTDErasePartition},
                            {"unlock", KESTMTDUnlockPartition},
                            {"lock", KESTMTDLockPartition}};
    for (const Case &c : refused) {
        kest::log::clear_captured();
        checks.check(c.call(read_only.c_str()) == -1 && logged("errno = " + std::to_string(EACCES)),
                     std::string(c.what) + " on the read-only node is refused with EACCES", last_log());
    }
}

void check_erase_and_write(Checks &checks, const std::string &device, size_t size) {
    kest::log::clear_captured();
    // Erasing must leave every byte 0xFF. Then a pattern seeded with the size is written over the
    // whole device and read back byte for byte.
    checks.check(KESTMTDErasePartition(device.c_str()) == 0, "erase", last_log());
    std::vector<unsigned char> erased = read_device(device, size);
    checks.check(erased.size() == size && std::all_of(erased.begin(), erased.end(), [](unsigned char b) {
                     return b == 0xFF;
                 }),
                 "the erased device reads 0xFF throughout");
    const std::vector<unsigned char> image = pattern(size, static_cast<uint32_t>(size));
    checks.check(write_device(device, image), "write of the whole device", std::strerror(errno));
    checks.check(read_device(device, size) == image, "the whole device reads back as written");
}

// Builds one erase block holding a FIS directory. Each entry's KESTMTD_FIS_ENTRY_SIZE bytes are
// zeroed and the name is copied to its start. The flash base and memory base both get the offset,
// the size gets the size, and the data length gets half the size, all big-endian. The rest of the
// block stays 0xFF, as in erased flash.
std::vector<unsigned char> fis_block(const std::vector<Partition> &entries, size_t block) {
    std::vector<unsigned char> bytes(block, 0xFF);
    size_t at = 0;
    for (const Partition &entry : entries) {
        std::fill(bytes.begin() + at, bytes.begin() + at + KESTMTD_FIS_ENTRY_SIZE, 0);
        std::memcpy(&bytes[at], entry.name.c_str(), entry.name.size());
        put_be32(&bytes[at + KESTMTD_FIS_OFF_FLASH_BASE], static_cast<uint32_t>(entry.offset));
        put_be32(&bytes[at + KESTMTD_FIS_OFF_MEM_BASE], static_cast<uint32_t>(entry.offset));
        put_be32(&bytes[at + KESTMTD_FIS_OFF_SIZE], static_cast<uint32_t>(entry.size));
        put_be32(&bytes[at + KESTMTD_FIS_OFF_DATA_LENGTH], static_cast<uint32_t>(entry.size / 2));
        at += KESTMTD_FIS_ENTRY_SIZE;
    }
    return bytes;
}

void check_fis_directory(Checks &checks, const std::string &device, size_t block) {
    // Three entries with 32-bit flash addresses; the last one is the directory's own entry.
    const std::vector<Partition> entries = {
        {"zImage", 0xffe00000, 0xa0000}, {"rd.gz", 0xffea0000, 0x80000}, {"FIS Directory", 0xffff0000, 0x10000}};
    const std::vector<unsigned char> bytes = fis_block(entries, block);
    checks.check(KESTMTDErasePartition(device.c_str()) == 0 && write_device(device, bytes),
                 "a FIS directory written to the device's first block", last_log());
    int cb = -1;
    // With a null buffer, the call only reports the entry count and the bytes needed: 3 ×
    // KESTMTD_FIS_ENTRY_SIZE, which the check's text puts at 768.
    int count = KESTMTDGetPartitionInfo(device.c_str(), nullptr, 0, &cb);
    checks.check(count == 3 && cb == 3 * KESTMTD_FIS_ENTRY_SIZE, "FIS directory size query: 3 entries, 768 bytes",
                 std::to_string(count) + " entries, " + std::to_string(cb) + " bytes");
    std::vector<unsigned char> read(3 * KESTMTD_FIS_ENTRY_SIZE);
    cb = -1;
    count = KESTMTDGetPartitionInfo(device.c_str(), read.data(), static_cast<int>(read.size()), &cb);
    checks.check(count == 3 && std::equal(read.begin(), read.end(), bytes.begin()),
                 "FIS directory read: the entries as stored");
    kest::log::clear_captured();
    cb = -1;
    // A buffer of two entries for three must fail with 'not enough memory' and leave cb at the -1
    // set just before.
    count = KESTMTDGetPartitionInfo(device.c_str(), read.data(), 2 * KESTMTD_FIS_ENTRY_SIZE, &cb);
    checks.check(count == -1 && cb == -1 && logged("not enough memory"),
                 "FIS directory read into a buffer one entry short fails, count unchanged");
    checks.check(KESTMTDErasePartition(device.c_str()) == 0, "erase of the directory", last_log());
    // After the erase the block is all 0xFF, which the library must read as an empty directory: 0
    // entries and 0 bytes.
    count = KESTMTDGetPartitionInfo(device.c_str(), nullptr, 0, &cb);
    checks.check(count == 0 && cb == 0, "an erased directory has no entries");
}

// answer is LOCK_ANSWER from the command line: 0 for a chip with lock bits, otherwise the errno
// the driver gives to lock and unlock.
void check_locking(Checks &checks, const std::string &device, int answer) {
    kest::log::clear_captured();
    if (answer == 0) {
        checks.check(KESTMTDLockPartition(device.c_str()) == 0, "lock", last_log());
        checks.check(KESTMTDUnlockPartition(device.c_str()) == 0, "unlock", last_log());
    } else {
        // A chip without lock bits: unlock carries on, said once; lock fails
        // with the driver's errno, named.
        checks.check(KESTMTDUnlockPartition(device.c_str()) == 0 && KESTMTDUnlockPartition(device.c_str()) == 0,
                     "unlock of a chip without lock bits carries on", last_log());
        long said = std::count_if(kest::log::captured().begin(), kest::log::captured().end(),
                                  [](const kest::log::Entry &e) { return e.text.find("no lock bits") != e.text.npos; });
        checks.check(said == 1, "the missing lock bits are logged once", std::to_string(said) + " times");
        checks.check(logged("errno = " + std::to_string(answer)), "the driver's answer is errno " +
                                                                      std::to_string(answer), last_log());
        // The C library's strerror has no name for 524, so the library must name it ENOTSUPP
        // itself rather than print 'Unknown error'.
        if (answer == 524)
            checks.check(logged("ENOTSUPP") && !any_unknown_error_text(), "errno 524 is named ENOTSUPP",
                         kest::log::captured().empty() ? "" : kest::log::captured().front().text);
        kest::log::clear_captured();
        checks.check(KESTMTDLockPartition(device.c_str()) == -1 && logged("errno = " + std::to_string(answer)),
                     "lock of a chip without lock bits fails with errno " + std::to_string(answer), last_log());
    }
    // Whatever the lock answer, the device must still erase afterwards.
    checks.check(KESTMTDErasePartition(device.c_str()) == 0, "erase after the unlock", last_log());
}

// This kernel's driver does not know the partition placement and FIS entry update requests, so
// both must fail with ENOTTY and change nothing.
void check_appliance_requests(Checks &checks, const std::string &device) {
    mtd_info_user info{};
    // Only the erase size is used from this call, as a size for the requests below; the call's
    // result is not checked.
    KESTMTDGetDeviceInfo(device.c_str(), &info, sizeof info);
    const std::string no_such = "errno = " + std::to_string(kNoSuchRequest);
    kest::log::clear_captured();
    checks.check(KESTMTDModifyPartitionSize(device.c_str(), 0, info.erasesize) == -1 && logged(no_such),
                 "the partition placement request is unknown here: ENOTTY", last_log());
    KESTFISENTRY entry{};
    std::strcpy(entry.szName, "zImage");
    entry.ulSize = info.erasesize;
    kest::log::clear_captured();
    checks.check(KESTMTDModifyFISEntry(device.c_str(), &entry) == -1 && logged(no_such),
                 "the FIS entry update request is unknown here: ENOTTY", last_log());
    checks.check(sysfs_number(device, "size") == info.size, "the refused requests left the device as it was");
}

void check_kernel_calls(Checks &checks) {
    // According to the check's text, KESTMTDIsMSys answers 0, meaning a FIS flash, when its kernel
    // call is missing.
    checks.check(KESTMTDIsMSys() == 0, "flash type call 401 missing: a FIS flash");
    for (long number : {401L, 405L}) {
        uint32_t words[4] = {};
        errno = 0;
        // 401 is passed a buffer of four words and 405 the value 1. Each must come back as -1 with
        // ENOSYS, unknown to this kernel.
        long result = kest::platform::kernel_call(number, number == 401 ? reinterpret_cast<long>(words) : 1);
        checks.check(result == -1 && errno == ENOSYS, "system call " + std::to_string(number) + " answers ENOSYS",
                     std::to_string(result) + " errno " + std::to_string(errno));
    }
}

// Captures the library's log and returns 1 at once if the device cannot be queried or reports size
// 0. Otherwise it runs each group in turn, and later groups erase and rewrite what earlier ones
// left.
int run_device(const std::string &label, const std::string &device, int lock_answer) {
    Checks checks(label);
    kest::log::capture(true);
    mtd_info_user info{};
    if (!checks.check(KESTMTDGetDeviceInfo(device.c_str(), &info, sizeof info) == 0 && info.size > 0,
                      device + " is there", last_log()))
        return 1;
    check_geometry(checks, device);
    check_read_only_node(checks, device);
    check_erase_and_write(checks, device, info.size);
    check_fis_directory(checks, device, info.erasesize);
    check_locking(checks, device, lock_answer);
    check_appliance_requests(checks, device);
    check_kernel_calls(checks);
    // A final check over the captured log that no errno was printed without a name.
    checks.check(!any_unknown_error_text(), "no errno is logged as an unknown error");
    return checks.failed() ? 1 : 0;
}

// ---- fis -------------------------------------------------------------------

std::vector<Partition> read_expected(const std::string &path) {
    // Parses tab-separated 'name, offset, size' lines, where offset and size accept decimal or 0x
    // hex. Lines with fewer than three fields are skipped, and an unreadable file gives an empty
    // list.
    std::vector<Partition> partitions;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, offset, size;
        if (!std::getline(fields, name, '\t') || !std::getline(fields, offset, '\t') || !std::getline(fields, size))
            continue;
        partitions.push_back({name, std::strtoull(offset.c_str(), nullptr, 0), std::strtoull(size.c_str(), nullptr, 0)});
    }
    return partitions;
}

// The kernel's MTD devices in /proc/mtd order ("mtdN: size erasesize "name"").
struct KernelDevice {
    std::string device;
    Partition partition;
    uint64_t erasesize;
};

// Skips the heading, then reads the hex size and erase size between the colon and the quoted name.
// The offset comes from sysfs, since /proc/mtd does not list it. Lines without a colon or a quoted
// name are skipped.
std::vector<KernelDevice> kernel_devices() {
    std::vector<KernelDevice> devices;
    std::ifstream in("/proc/mtd");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        size_t open = line.find('"');
        size_t close = line.rfind('"');
        if (colon == line.npos || open == line.npos || close <= open) continue;
        std::istringstream numbers(line.substr(colon + 1, open - colon - 1));
        std::string size, erasesize;
        numbers >> size >> erasesize;
        const std::string device = "/dev/" + line.substr(0, colon);
        devices.push_back({device,
                           {line.substr(open + 1, close - open - 1), sysfs_number(device, "offset"),
                            std::strtoull(size.c_str(), nullptr, 16)},
                           std::strtoull(erasesize.c_str(), nullptr, 16)});
    }
    return devices;
}

// Compares three views of the layout: the expected file, the kernel's partitions from /proc/mtd,
// and the FIS directory read through the library from the kernel's directory partition.
int run_fis(const std::string &label, const std::string &expected_path, uint64_t flash_base) {
    Checks checks(label);
    kest::log::capture(true);
    const std::vector<Partition> expected = read_expected(expected_path);
    if (!checks.check(!expected.empty(), "the intended layout is there", expected_path)) return 1;

    const std::vector<KernelDevice> devices = kernel_devices();
    std::vector<Partition> kernel;
    for (const KernelDevice &d : devices) kernel.push_back(d.partition);
    checks.check(kernel == expected, "the kernel's RedBoot parser made the intended partitions",
                 "kernel " + describe(kernel) + "; intended " + describe(expected));

    const KernelDevice *directory = nullptr;
    for (const KernelDevice &d : devices)
        if (strcasecmp(d.partition.name.c_str(), "FIS Directory") == 0) directory = &d;
    if (!checks.check(directory != nullptr, "the kernel has a FIS directory partition")) return 1;

    int cb = 0;
    // Queries the size first, then reads into a buffer of exactly cb bytes. When the count is 0 or
    // -1, the loop below adds nothing.
    int count = KESTMTDGetPartitionInfo(directory->device.c_str(), nullptr, 0, &cb);
    std::vector<unsigned char> bytes(static_cast<size_t>(std::max(cb, 0)));
    if (count > 0) count = KESTMTDGetPartitionInfo(directory->device.c_str(), bytes.data(), cb, &cb);
    std::vector<Partition> library;
    for (int i = 0; i < count; ++i) {
        const unsigned char *entry = &bytes[static_cast<size_t>(i) * KESTMTD_FIS_ENTRY_SIZE];
        // A name runs up to the first NUL within 16 bytes.
        std::string name(reinterpret_cast<const char *>(entry), strnlen(reinterpret_cast<const char *>(entry), 16));
        // Flash addresses become offsets: with FLASH_BASE 0xffe00000, an entry at 0xffea0000 gets
        // offset 0xa0000.
        library.push_back({name, get_be32(entry + KESTMTD_FIS_OFF_FLASH_BASE) - flash_base,
                           get_be32(entry + KESTMTD_FIS_OFF_SIZE)});
    }
    // The directory keeps its own order; the kernel lists by flash offset.
    std::stable_sort(library.begin(), library.end(),
                     [](const Partition &a, const Partition &b) { return a.offset < b.offset; });
    checks.check(library == expected, "the library reads the intended FIS directory through the kernel",
                 "library " + describe(library) + "; intended " + describe(expected));

    // Through the library, every kernel partition must report the size /proc/mtd gave and the
    // erase size it listed.
    for (const KernelDevice &d : devices) {
        mtd_info_user info{};
        checks.check(KESTMTDGetDeviceInfo(d.device.c_str(), &info, sizeof info) == 0 &&
                         info.size == d.partition.size && info.erasesize == d.erasesize,
                     "device info of [" + d.partition.name + "]", hex(info.size) + " " + hex(info.erasesize));
    }
    return checks.failed() ? 1 : 0;
}

// The parser recognises the directory by its own entry, named exactly "FIS
// directory" as RedBoot names it; spelled otherwise, it finds no table.
int run_unparsed(const std::string &label) {
    Checks checks(label);
    const std::vector<KernelDevice> devices = kernel_devices();
    std::vector<Partition> kernel;
    for (const KernelDevice &d : devices) kernel.push_back(d.partition);
    // A single device carrying the test flash's own name means the parser made no partitions.
    checks.check(devices.size() == 1 && devices.front().partition.name == "kest-test-flash",
                 "the kernel's RedBoot parser finds no directory named otherwise than \"FIS directory\"",
                 describe(kernel));
    return checks.failed() ? 1 : 0;
}

}  // namespace

// Dispatches on the mode word and the argument count. A wrong count or an unknown mode prints
// usage and returns 2, apart from the 1 of a failed check.
int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // LOCK_ANSWER is read with atoi, so text that is not a number reads as 0, the case of a chip
    // with lock bits.
    if (args.size() == 4 && args[0] == "device") return run_device(args[1], args[2], std::atoi(args[3].c_str()));
    if (args.size() == 4 && args[0] == "fis")
        return run_fis(args[1], args[2], std::strtoull(args[3].c_str(), nullptr, 0));
    if (args.size() == 2 && args[0] == "unparsed") return run_unparsed(args[1]);
    std::fprintf(stderr,
                 "usage: kernel_flash_test device LABEL /dev/mtdN LOCK_ANSWER\n"
                 "       kernel_flash_test fis LABEL EXPECTED FLASH_BASE\n"
                 "       kernel_flash_test unparsed LABEL\n");
    return 2;
}
