// The simulated M-Systems disk-on-chip flash: its state files, a builder that
// describes a disk-on-chip appliance in one call, an audit, fault injection,
// and the kernel's three disk-on-chip requests on /dev/mtd0.
//
// The appliance has a disk-on-chip when sim/kernel/flash_type reads
// "disk-on-chip" (system call 401 then sets bit 0). The chip is divided into
// eight partitions, /dev/mtd0 to /dev/mtd7, each a whole number of units.
// As with the FIS flash (sim_flash.hpp) a partition is the appliance root's
// device file dev/mtdN, a regular file holding the partition's bytes. The
// chip keeps no FIS directory and no lock state; the kernel reports the
// layout itself. Files under sim/msys/:
//
//   sim/msys/chip           capacity 967          units the chip holds
//                           unitsize 16384        bytes of one unit
//                           formatted 967         units of the last format
//                           partitions 16 96 ...  units of mtd0 to mtd7
//   sim/msys/requests.log   one line per request: "query ok",
//                           "format 967 ok", "partition 16 95 ... ok", or
//                           the same with "errno N" in place of "ok"
//   sim/msys/faults         injected faults, one a line:
//     fail partition errno 22 attempts 1
//         the first partition request fails with errno 22 (without
//         "attempts ..." every one fails); requests are query, format and
//         partition, attempts counted from requests.log, failed ones included
//     unreadable /volume1/upd@te/rd.bin after partition
//         once a partition request has been carried out, the regular file at
//         that path becomes an empty directory, so a copy (dd) from it fails
//
// Requests, all on /dev/mtd0 (on another device, or when the flash is not a
// disk-on-chip, they are left to the FIS flash, whose kernel does not know
// them):
//   query (0x40044d1a)      8 pairs of 32-bit words: size in bytes and data
//                           length of each partition. The data length is the
//                           partition's bytes up to its last byte other than
//                           0xFF (erased), read from the device file.
//   format (0x80044d18)     the argument is the number of units; 0 or more
//                           than the capacity: EINVAL. Wipes the chip: every
//                           partition is gone (0 units, device file empty).
//   partition (0x80044d19)  8 32-bit unit counts; more in total than the
//                           formatted units: EINVAL. Every device file becomes
//                           its new size of erased bytes (0xFF): the chip
//                           keeps no data across a new division. Units the
//                           partitions leave over stay unused.
// Format and partition through a descriptor opened read-only fail with
// EPERM; a missing or unreadable chip file makes every request fail with
// ENODEV.
//
// Device files are regular files, so what the kernel would refuse cannot
// always be refused at once: a dd longer than the partition grows the file
// where the chip fails the write with ENOSPC. The audit reports it. Inside
// the sandbox dd writes a /dev/mtd device without truncating it (as a
// device keeps its size), so what a shorter dd does not reach keeps its old
// bytes; a plain write that cuts a device file short leaves the rest of the
// partition reading as erased.
//
// Every function takes the appliance root: "/" (or "") inside the sandbox,
// or the appliance root directory on the host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kest::sim {

inline constexpr int kMSysDevices = 8;

// ---- Description and builder ----------------------------------------------

struct MSysPartition {
    std::string name;           // seeds the partition's recognisable contents
    uint32_t units = 0;
    uint32_t data_length = 0;   // bytes of contents; the rest reads 0xFF
};

struct MSysLayout {
    uint32_t capacity = 967;    // units the chip holds, all formatted
    uint32_t unit_size = 16384;
    std::vector<MSysPartition> partitions;  // exactly 8: mtd0 to mtd7
};

// Makes the appliance a disk-on-chip one: sets the flash type, removes any
// FIS flash state and earlier chip state, request log and faults, and writes
// the chip state and the eight device files with recognisable contents.
// Returns the problems that stop it (bad description); empty when built.
std::vector<std::string> build_msys(const std::string &root, const MSysLayout &layout);

// The bytes a partition holds once built: its pattern up to the data length
// (its last byte never 0xFF, so the data length reads back exactly), then
// 0xFF up to the partition's size.
std::string msys_partition_bytes(const MSysPartition &partition, uint32_t unit_size);

// ---- State -------------------------------------------------------------------

struct MSysChip {
    uint32_t capacity = 0;
    uint32_t unit_size = 0;
    uint32_t formatted = 0;
    std::array<uint32_t, kMSysDevices> units{};
};

std::optional<MSysChip> read_msys(const std::string &root);
bool write_msys(const std::string &root, const MSysChip &chip);

// Path under `root` of "sim/msys/<name>".
std::string msys_state_path(const std::string &root, const std::string &name);

// The lines of requests.log (a request its caller's death cut short is
// finished and logged first).
std::vector<std::string> msys_requests(const std::string &root);

// Finishes the format or partition request that a killed caller left
// (sim/msys/pending): a kernel request is never left half done. Run before
// every request, the audit and msys_requests().
void finish_pending_msys_request(const std::string &root);

// ---- Audit -------------------------------------------------------------------

// Checks the chip under `root`: its state is readable, the partitions fit the
// formatted units and those the capacity, and no device file is longer than
// its partition. Returns the problems found, one sentence each.
std::vector<std::string> audit_msys(const std::string &root);

// ---- Faults ----------------------------------------------------------------

// Appends "fail <request> errno <error> [attempts ...]".
void inject_msys_failure(const std::string &root, const std::string &request, int error,
                         const std::vector<int> &attempts = {});
// Appends "unreadable <path> after <request>" (`path` an appliance path).
void inject_msys_unreadable_after(const std::string &root, const std::string &request, const std::string &path);

// ---- The kernel's side -------------------------------------------------------

// True when the simulated kernel answers `request` on `device` as a
// disk-on-chip request: the flash is a disk-on-chip, the device /dev/mtd0,
// the request one of the three.
bool is_msys_request(const std::string &device, unsigned long request);

// Carries out a disk-on-chip request; its result, or -1 with errno set.
int msys_request(int fd, unsigned long request, void *argument);

}  // namespace kest::sim
