// Internal: the account text files changed as one, and the temporary files
// of writers and rebuilds that died.
#pragma once

#include <span>
#include <string>

#include "sdk/file/safe_rewrite.hpp"

namespace kest::account {

// Replaces the targets of the prepared rewrites `files` as one change: an
// intent record at `intent` (each temporary file and its target, then an
// end line) is synced before the first rename and removed after the last,
// the folders of the targets synced in between. From the moment the record
// is synced, the change is completed by recover_commit() if this process
// dies. Returns 0, or -1 with 0x0B00 (the record could not be written: no
// target changed) or 0x2800 (a rename failed: the record stays, and the
// next opener completes the change).
int commit_text_files(const char *intent, std::span<kest::file::SafeRewrite *const> files);

// Completes the change of a writer that died after syncing its intent
// record: every temporary file still present is renamed over its target,
// the folders synced, the record removed. A record without its end line is
// dropped (no target had been touched). Only pairs whose target is one of
// `targets` and whose temporary file lies beside it are honoured. Returns 0,
// or -1 with 0x2800 (the record stays for the next try).
int recover_commit(const char *intent, std::span<const char *const> targets);

// Removes the rewrite temporaries beside each target that no live process
// owns: "<target>.<pid>.XXXXXX" of a process that is gone, and the older
// "<target>.XXXXXX" once it is a minute old. For writers under the
// exclusive lock of the targets.
void remove_text_leftovers(std::span<const char *const> targets);

// Removes the rebuild temporaries "<prefix>.<pid>..." of processes that are
// gone and the unnumbered "<prefix>..." of older builds (`prefix` a path,
// for example "/tmp/.db.user.tmp").
void remove_rebuild_leftovers(const char *prefix);

// A rebuild prefix of this process: "<prefix>.<pid>", so that two
// processes that rebuild at once never touch each other's files.
std::string rebuild_prefix(const char *prefix);

}  // namespace kest::account
