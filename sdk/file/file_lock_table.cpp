/*
 * Holds the one process-wide array of lock rows, built on the first call and kept for the life of
 * the process, so every caller sees the same streams and counts. Each row pairs a lock file in
 * /tmp/lock/ with its own bit. All of these bits lie above the low four bits that carry the flock
 * operation.
 */
#include "sdk/file/file_lock_table.hpp"

#include <array>

namespace kest::file_lock {

std::span<Row> table() {
    static std::array<Row, 18> rows{{
        {"/tmp/lock/lock_kestinfo", 0x800, {}},
        {"/tmp/lock/lock_pw", 0x10, {}},
        {"/tmp/lock/lock_gr", 0x20, {}},
        {"/tmp/lock/lock_rc", 0x80, {}},
        {"/tmp/lock/lock_host", 0x100, {}},
        {"/tmp/lock/lock_smb", 0x40, {}},
        {"/tmp/lock/lock_exports", 0x200, {}},
        {"/tmp/lock/lock_nw", 0x400, {}},
        {"/tmp/lock/lock_apple", 0x1000, {}},
        {"/tmp/lock/lock_snmp", 0x2000, {}},
        {"/tmp/lock/lock_win", 0x4000, {}},
        {"/tmp/lock/lock_tapebkp", 0x8000, {}},
        {"/tmp/lock/lock_connect", 0x10000, {}},
        {"/tmp/lock/lock_usbidmap", 0x20000, {}},
        {"/tmp/lock/lock_duseruid", 0x40000, {}},
        {"/tmp/lock/lock_dusergid", 0x80000, {}},
        {"/tmp/lock/lock_fstab", 0x100000, {}},
        {"/tmp/lock/lock_hotswap", 0x200000, {}},
    }};
    return rows;
}

}  // namespace kest::file_lock
