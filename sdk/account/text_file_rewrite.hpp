// Internal: the rewrite of a text file that the account databases dump.
#pragma once

#include "sdk/file/safe_rewrite.hpp"

namespace kest::account {

// Starts the safe rewrite of `path` (a temporary file beside it that is
// renamed over it on commit, with the old file's owner and mode; a missing
// file is created readable by all and writable by its owner only). Returns
// 0, or -1 with 0x0900 (logged with "Fail to open file").
int begin_dump(kest::file::SafeRewrite &rewrite, const char *path);

// Flushes the dumped text; a full device is told apart (0x2900, else
// 0x0B00). Returns 0, or -1 after logging.
int flush_dump(kest::file::SafeRewrite &rewrite);

}  // namespace kest::account
