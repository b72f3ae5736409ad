// The simulated appliance flash: its state files, a builder that lays out a
// consistent flash from a description, an audit, and fault injection.
//
// The flash is a set of MTD partitions. Each partition is the appliance
// root's device file dev/mtdN, a regular file holding exactly the
// partition's bytes. Files under sim/flash/ describe the rest; each is text,
// one "key value" per line, numbers in C notation (0x... or decimal), '#'
// starting a comment line:
//
//   sim/flash/geometry      base 0xffe00000      flash address of the first byte
//                           size 0x00200000      bytes of the whole flash
//                           erasesize 0x00010000 bytes of one erase block
//                           fis mtd7             device holding the FIS directory
//   sim/flash/mtdN          name rd.gz           FIS name of the partition
//                           offset 0xfff40000    flash address where it begins
//                           size 0x000b0000      its length in bytes
//                           locked 1             1 locked, 0 unlocked
//   sim/flash/mtdN.locked   the partition's bytes as the kernel last left
//                           them while locked (the audit compares)
//   sim/flash/requests.log  one line per request: "mtd2 erase 0x00000000
//                           0x000b0000 ok" or "... errno 30"; requests are
//                           info, lock, unlock, erase, place, fis
//   sim/flash/faults        injected faults, one a line:
//     fail mtd2 erase errno 5 attempts 1 2
//         the 1st and 2nd erase requests on mtd2 fail with errno 5 (without
//         "attempts ..." every one fails); attempts are counted per device
//         and request from requests.log, failed ones included
//     corrupt mtd2 offset 0x2000 erases 2
//         what is written to mtd2 after each of its first 2 successful
//         erases reads back wrong: when the writer closes the device, the
//         byte at offset 0x2000 is inverted (the simulation watches the
//         device file with inotify and gets SIGIO, so it happens before the
//         writer's close returns, or before a writing child can be waited
//         for). The written data must reach the offset for a reader to see it.
//     unreadable /volume1/upd@te/b@ckup/mtd_rd.gz
//         before every flash request, a regular file at that path becomes
//         an empty directory, so a copy (dd, or open and read) from it fails
//
// Flash addresses are what RedBoot's FIS directory holds (CPU addresses on
// the appliance), so a partition's offset lies between base and base + size.
// Erase, lock, unlock and placement work on whole erase blocks. The
// simulation keeps one lock state per device: lock and unlock must cover the
// whole partition. An erase of a locked partition fails with EROFS, as a
// locked block of a CFI flash answers; erase, lock, unlock, placement and FIS
// update on a descriptor opened read-only fail with EPERM, as Linux's MTD
// character device answers. A device never grows: a write through
// kest::platform::device_write is cut at its end and fails there with ENOSPC,
// and dd fails to write past it. Writes to a locked partition cannot be
// refused by a regular file: the audit reports a locked partition whose
// bytes changed.
//
// A placement keeps the partition's bytes, cut at or extended with 0xFF to
// the new size (a real flash would show whatever lies in the new region; the
// updater erases and rewrites it anyway). Placement and FIS update may change
// a locked partition: they are the kernel's own doing, and its .locked copy
// follows them.
//
// Every function takes the appliance root: "/" (or "") inside the sandbox,
// or the appliance root directory on the host.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kest::sim {

// ---- Description and builder ----------------------------------------------

struct FlashPartition {
    std::string name;           // FIS name, at most 15 characters
    int device = -1;            // N of /dev/mtdN
    uint32_t size = 0;          // bytes, whole erase blocks
    uint32_t data_length = 0;   // bytes of recognisable content; the rest reads 0xFF
    bool locked = false;
    std::optional<uint32_t> offset;  // flash address; default: right after the previous partition
};

struct FlashLayout {
    uint32_t base = 0;          // flash address of the flash's first byte
    uint32_t size = 0;          // bytes of the whole flash
    uint32_t erase_size = 0;    // bytes of one erase block
    // In FIS directory order. The partition named "FIS Directory" (any case)
    // holds the directory, listing every partition; its data length is
    // taken as given.
    std::vector<FlashPartition> partitions;
};

// Lays out a fresh simulated flash under `root`: geometry, device states,
// device files with recognisable contents, the FIS directory, .locked
// copies; removes earlier flash state, request log and faults, and empties
// the device files no partition uses. A disk-on-chip appliance (sim/msys,
// flash type "disk-on-chip") becomes a FIS one. Returns the problems that
// stop it (bad description); empty when the flash was built.
std::vector<std::string> build_flash(const std::string &root, const FlashLayout &layout);

// The flash of the lumo edition's m5x+ model as its boot loader lays it out:
// six partitions out of flash order, the flash ending at the top of the
// 32-bit address space, every partition locked.
FlashLayout lumo_m5x_flash();

// The layout with every partition's offset filled in.
FlashLayout placed(const FlashLayout &layout);

// Recognisable contents: `length` bytes derived from the partition name and
// the offset inside the partition, so partitions differ byte by byte.
std::string pattern_bytes(const std::string &name, uint32_t length);

// The bytes a partition of a placed layout holds once built: its pattern up
// to the data length, then 0xFF; for the FIS directory, the directory.
std::string partition_bytes(const FlashLayout &layout, const FlashPartition &partition);

// One 256-byte FIS directory entry as stored (big-endian; memory base equal
// to the flash base, entry point, padding and checksums 0).
std::string fis_entry_bytes(const std::string &name, uint32_t flash_base, uint32_t size, uint32_t data_length);

// ---- Audit -------------------------------------------------------------------

// Checks the simulated flash under `root`: every partition lies inside the
// flash on erase block boundaries and overlaps no other; every device file
// is as long as its partition; a locked partition is byte-identical to its
// .locked copy; the FIS directory lists every partition with its offset and
// size. Returns the problems found, one sentence each; empty when sound.
// `locked_compared` holds, by device, what a caller that read the partitions
// anyway found comparing a locked one with its copy (the first difference,
// or nothing when equal), so no file is read twice; the others are compared
// here, a block at a time.
std::vector<std::string> audit_flash(const std::string &root,
                                     const std::map<int, std::optional<uint64_t>> &locked_compared = {});

// ---- State files -----------------------------------------------------------

struct FlashGeometry {
    uint32_t base = 0;
    uint32_t size = 0;
    uint32_t erase_size = 0;
    int fis_device = -1;        // -1: not named
};

struct DeviceState {
    int device = -1;
    std::string name;
    uint32_t offset = 0;
    uint32_t size = 0;
    bool locked = false;
};

std::optional<FlashGeometry> read_geometry(const std::string &root);
bool write_geometry(const std::string &root, const FlashGeometry &geometry);
std::optional<DeviceState> read_device(const std::string &root, int device);
bool write_device(const std::string &root, const DeviceState &state);
// Every device with a state file, by number.
std::vector<DeviceState> read_devices(const std::string &root);

// Paths under `root`: "sim/flash/<name>" and "dev/mtdN".
std::string flash_state_path(const std::string &root, const std::string &name);
std::string device_file(const std::string &root, int device);

// The lines of requests.log (a request its caller's death cut short is
// finished and logged first).
std::vector<std::string> flash_requests(const std::string &root);

// Finishes the request in flight that a killed caller left (sim/flash/pending,
// see sim_mtd.cpp): a kernel request is never left half done. Run before
// every request, the audit and flash_requests().
void finish_pending_request(const std::string &root);

// ---- Faults ----------------------------------------------------------------

// Appends "fail mtdN <request> errno <error> [attempts ...]" to the faults.
void inject_failure(const std::string &root, int device, const std::string &request, int error,
                    const std::vector<int> &attempts = {});
// Appends "corrupt mtdN offset <offset> erases <erases>".
void inject_corruption(const std::string &root, int device, uint32_t offset, int erases);
// Appends "unreadable <path>" (an appliance path) and applies it at once.
void inject_unreadable(const std::string &root, const std::string &path);

// Spoils every regular file named by an "unreadable" fault (the kernel runs
// this before each flash request).
void apply_unreadable(const std::string &root);

// Makes a regular file unusable both to whoever opens it by name and to
// whoever holds it open already: it is emptied in place and its name turned
// into an empty directory.
void spoil_file(const std::string &path);

}  // namespace kest::sim
