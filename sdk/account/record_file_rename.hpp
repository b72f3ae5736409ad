// Internal: putting a rebuilt record file in place of the live one.
#pragma once

namespace kest::account {

// Renames the record file `from` over `to`. Returns 0, or -1 after logging
// with 0x0300 (EACCES) or 0x2800.
int rename_record_file(const char *from, const char *to);

}  // namespace kest::account
