/*
 * Builds a fixed FIS directory image from the built-in partition table and writes it over the
 * directory partition. build_directory lays each row of kLayout into a zeroed 1536-byte buffer.
 * UPDTRecoveredFISDir builds that image once and caches it. RecoverFISDirTable_M5XPlus_V284
 * unlocks, erases and rewrites gszDevMtdPartition with the image, and the scope-exit guard relocks
 * it on every return.
 */
#include "updater/flash/recover_fis_dir_table.hpp"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <kest/mtd.h>

#include "sdk/support/byte_order.hpp"
#include "sdk/support/fd_io.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/run/run_state.hpp"

namespace {

struct Partition {
    const char *name;
    uint32_t flash_base;
    uint32_t size;
    uint32_t data_length;
};

// The layout the boot loader of these units must find.
constexpr Partition kLayout[] = {
    {"RedBoot", 0xfff00000, 0x40000, 0x3a448},
    {"zImage", 0xffe00000, 0xd0000, 0xc5eda},
    {"rd.gz", 0xfff40000, 0xb0000, 0xaee2c},
    {"vendor", 0xffed0000, 0x10000, 0x10000},
    {"RedBoot Config", 0xffee0000, 0x10000, 0x10000},
    {"FIS Directory", 0xffff0000, 0x10000, 0x600},
};
// Six entries must fill the image exactly, so each entry is 1536 / 6 = 256 bytes; adding a row
// without growing kUPDTRecoveredFISDirSize fails to compile.
static_assert(std::size(kLayout) * KESTMTD_FIS_ENTRY_SIZE == kUPDTRecoveredFISDirSize);

// RedBoot entries, big-endian: memory base = flash base, entry point,
// padding and both checksums 0. No end marker: the erased slot after the
// last entry ends the directory.
std::array<unsigned char, kUPDTRecoveredFISDirSize> build_directory() {
    // The image is value-initialised to zero, so the bytes after each copied name terminate it and
    // every field not stored below stays 0.
    std::array<unsigned char, kUPDTRecoveredFISDirSize> image{};
    for (size_t index = 0; index < std::size(kLayout); ++index) {
        unsigned char *entry = image.data() + index * KESTMTD_FIS_ENTRY_SIZE;
        for (size_t at = 0; kLayout[index].name[at] != '\0'; ++at)
            entry[at] = static_cast<unsigned char>(kLayout[index].name[at]);
        kest::store_be32(entry + KESTMTD_FIS_OFF_FLASH_BASE, kLayout[index].flash_base);
        kest::store_be32(entry + KESTMTD_FIS_OFF_MEM_BASE, kLayout[index].flash_base);
        kest::store_be32(entry + KESTMTD_FIS_OFF_SIZE, kLayout[index].size);
        kest::store_be32(entry + KESTMTD_FIS_OFF_DATA_LENGTH, kLayout[index].data_length);
    }
    return image;
}


}  // namespace

const std::array<unsigned char, kUPDTRecoveredFISDirSize> &UPDTRecoveredFISDir() {
    // A function-local static is built on the first call; each later call returns the same array.
    static const std::array<unsigned char, kUPDTRecoveredFISDirSize> directory = build_directory();
    return directory;
}

int RecoverFISDirTable_M5XPlus_V284(void) {
    const char *device = gszDevMtdPartition;
    // Whatever happens, the directory is not left open to writes.
    kest::ScopeExit relock([device] { KESTMTDLockPartition(device); });

    if (KESTMTDUnlockPartition(device) != 0) {
        kest_syslog(LOG_ERR, "%s:%d(%s) KESTMTDUnlockPartition(%s) fail", KEST_HERE, __func__, device);
        return -1;
    }
    // Each early return here still relocks through the guard, even though the device was never
    // opened.
    if (KESTMTDErasePartition(device) != 0) {
        kest_syslog(LOG_ERR, "%s:%d(%s) KESTMTDErasePartition(%s) fail", KEST_HERE, __func__, device);
        return -1;
    }
    // The device is opened only after the erase, so the write starts at offset 0 of erased flash.
    kest::UniqueFd fd{::open(device, O_WRONLY)};
    if (!fd) {
        kest_syslog(LOG_ERR, "%s:%d(%s) open(%s) fail", KEST_HERE, __func__, device);
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    int result = 0;
    const auto &directory = UPDTRecoveredFISDir();
    if (!kest::write_full(fd.get(), directory.data(), directory.size())) {
        kest_syslog(LOG_ERR, "%s:%d(%s) write(%s) fail", KEST_HERE, __func__, device);
        KEST_ERR(ERR_KLIB_READ);  // 0x0A00: the code this failure has always carried
        result = -1;
    }
    // Closes the device before returning; relock is declared before fd, so its guard runs after
    // the descriptor is gone.
    fd.reset();
    return result;
}
