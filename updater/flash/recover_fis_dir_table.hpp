// Replacing a known-bad FIS directory with the one built into the program.
#pragma once

#include <array>
#include <cstddef>

inline constexpr size_t kUPDTRecoveredFISDirSize = 1536;

// The FIS directory of the lumo m5x+ with build 284: six RedBoot entries.
const std::array<unsigned char, kUPDTRecoveredFISDirSize> &UPDTRecoveredFISDir();

// Unlocks, erases and rewrites the FIS directory partition gszDevMtdPartition
// with the built-in directory, and locks it again on every path. Returns 0,
// or -1 (logged; library error 0x0900 when the device cannot be opened,
// 0x0A00 when the write fails).
int RecoverFISDirTable_M5XPlus_V284(void);
