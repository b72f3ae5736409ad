// The account text files changed as one, and the leftovers of writers and
// rebuilds that died.
#include "sdk/account/account_commit.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <kest/error.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sdk/support/dir_sync.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/fd_io.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace kest::account {

namespace {

// The first line of every intent record. recover_commit honours a record only when it starts with
// this line, so a file in any other format is dropped rather than replayed.
constexpr const char *kIntentHead = "kest account commit 1";
// The last line of a record. Its presence tells recover_commit that every pair was written before
// the first rename.
constexpr const char *kIntentEnd = "end";
// A temporary file without its owner's id is taken for a leftover only when
// no rewrite can still be writing it.
constexpr time_t kUnownedLeftoverAge = 60;

// Returns the part after the last '/', or the whole path when there is none: "/etc/group" gives
// "group".
std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty text is refused, so a name with nothing between two dots never passes as a process id.
bool all_digits(const std::string &text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Matches the six letters and digits that a temporary-name template fills in, for example
// "aB3xYz". Any other length or byte is refused.
bool is_template_tail(const std::string &text) {
    if (text.size() != 6) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// Ids of zero or below are refused before kill(), which would otherwise address a process group.
// EPERM means the process exists but belongs to another user, so it still counts as alive.
bool process_alive(long pid) {
    if (pid <= 0) return false;
    if (pid == static_cast<long>(::getpid())) return false;  // never ours: one thread, no rewrite running now
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The folders of the targets, each once.
std::set<std::string> folders_of(const std::vector<std::pair<std::string, std::string>> &pairs) {
    std::set<std::string> folders;
    // Collected in a set, so a folder shared by several targets is synced once.
    for (const auto &pair : pairs) folders.insert(parent_dir(pair.second));
    return folders;
}

// Renames each temporary file still present over its target and syncs the
// folders. Returns 0, or -1 with 0x2800.
int install_pairs(const std::vector<std::pair<std::string, std::string>> &pairs) {
    for (const auto &[temp, target] : pairs) {
        // rename() replaces each target in one step. ENOENT is passed over because a temporary
        // file that is already gone was renamed by an earlier run of the same record, which lets
        // recovery replay a record that was partly done.
        if (::rename(temp.c_str(), target.c_str()) != 0 && errno != ENOENT) {
            kest_syslog(LOG_ERR, "%s:%d rename(%s, %s) failed. errno=%d/%m", KEST_HERE, temp.c_str(),
                        target.c_str(), errno);
            KEST_ERR(ERR_KLIB_RENAME);
            return -1;
        }
    }
    // The renames are made durable by syncing each target's folder, once per folder.
    for (const auto &folder : folders_of(pairs)) sync_dir(folder);
    return 0;
}

bool remove_intent(const char *intent) {
    // A record that is already absent counts as removed. The folder is synced so that the removal
    // itself survives a crash.
    if (::unlink(intent) != 0 && errno != ENOENT) return false;
    sync_dir(parent_dir(intent));
    return true;
}

}  // namespace

int commit_text_files(const char *intent, std::span<kest::file::SafeRewrite *const> files) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // The record is built whole in memory first, for example "kest account commit
    // 1\n/etc/group.12.aB3xYz\t/etc/group\nend\n".
    std::string record = std::string(kIntentHead) + "\n";
    for (auto *file : files) {
        pairs.emplace_back(file->temp_path(), file->target_path());
        record += std::string(file->temp_path()) + "\t" + file->target_path() + "\n";
    }
    record += std::string(kIntentEnd) + "\n";
    {
        // O_TRUNC empties any older record at the same path, so the new record never carries lines
        // from it.
        UniqueFd out(::open(intent, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        // The record is written, flushed, closed and its folder synced, in that order, before any
        // rename. On any failure it is unlinked and no target has changed yet, so there is nothing
        // for recovery to do.
        if (!out || !kest::write_full(out.get(), record.data(), record.size()) || ::fsync(out.get()) != 0 ||
            out.close() != 0 || !sync_dir(parent_dir(intent))) {
            kest_syslog(LOG_ERR, "%s:%d write commit record [%s] failed. errno=%d/%m", KEST_HERE, intent, errno);
            ::unlink(intent);
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    // From here on the temporary files belong to the record: a failed
    // rename leaves them for the next opener to finish the change.
    for (auto *file : files) file->keep_temp();
    // A rename failure returns -1 with the record still in place, and recover_commit finishes the
    // change on the next open.
    if (install_pairs(pairs) != 0) return -1;
    // The targets are already replaced at this point. A record left behind only warns, because
    // replaying it finds every temporary file gone and passes over each rename.
    if (!remove_intent(intent))
        kest_syslog(LOG_WARNING, "%s:%d remove %s file failed!", KEST_HERE, intent);
    return 0;
}

int recover_commit(const char *intent, std::span<const char *const> targets) {
    // A missing record means no change was in flight, so 0 is returned. The "e" mode opens the
    // file close-on-exec.
    UniqueFile in(std::fopen(intent, "re"));
    if (!in) return 0;
    std::vector<std::pair<std::string, std::string>> pairs;
    bool complete = false;
    bool head = false;
    // A line longer than this buffer arrives without its newline and ends the parse as if cut
    // short, which leaves the record unfinished.
    char line[8192];
    while (std::fgets(line, sizeof line, in.get())) {
        std::string text(line);
        if (text.empty() || text.back() != '\n') break;  // cut short by the writer's death
        text.pop_back();
        if (!head) {
            // Only the very first line may be the head. Anything else there ends the parse with
            // the record unfinished.
            head = text == kIntentHead;
            if (!head) break;
            continue;
        }
        if (text == kIntentEnd) {
            complete = true;
            break;
        }
        size_t tab = text.find('\t');
        if (tab == std::string::npos) break;
        std::string temp = text.substr(0, tab), target = text.substr(tab + 1);
        // The target must equal one of the caller's paths exactly. For "/etc/group",
        // "/etc/group.12.aB3xYz" passes, while "/etc/group.d/x" fails on its '/'.
        bool known = false;
        for (const char *allowed : targets) known = known || target == allowed;
        // Only a temporary file of this very target, beside it.
        if (!known || temp.compare(0, target.size() + 1, target + ".") != 0 ||
            temp.find('/', target.size()) != std::string::npos) {
            kest_syslog(LOG_ERR, "%s:%d commit record [%s] names [%s] for [%s]: ignored", KEST_HERE, intent,
                        temp.c_str(), target.c_str());
            // One refused pair voids the whole record: no pair is renamed, and the record is
            // removed below.
            complete = false;
            break;
        }
        pairs.emplace_back(temp, target);
    }
    // The record is closed before the renames and before its own removal.
    in.reset();
    if (complete) {
        kest_syslog(LOG_WARNING, "%s:%d completing the account change recorded in %s", KEST_HERE, intent);
        // If a rename fails, the record is kept and -1 returned so the next opener tries again. A
        // complete record with no pairs renames nothing.
        if (install_pairs(pairs) != 0) return -1;
    }
    // An unfinished record was written before any rename: the targets are
    // whole, and its temporary files are leftovers.
    remove_intent(intent);
    // Returns 0 even when the record could not be removed.
    return 0;
}

void remove_text_leftovers(std::span<const char *const> targets) {
    // Read once, so every file's age is measured against the same moment.
    const time_t now = std::time(nullptr);
    for (const char *target : targets) {
        std::string folder = parent_dir(target);
        std::string stem = base_name(target) + ".";
        UniqueDir dir(::opendir(folder.c_str()));
        // A folder that cannot be opened is skipped, and the remaining targets are still searched.
        if (!dir) continue;
        while (struct dirent *entry = ::readdir(dir.get())) {
            std::string name = entry->d_name;
            // Only names that begin with the target's file name and '.' are examined. The target
            // itself is shorter than that stem and is never matched.
            if (name.compare(0, stem.size(), stem) != 0) continue;
            std::string rest = name.substr(stem.size());
            std::string path = folder + "/" + name;
            size_t dot = rest.find('.');
            bool leftover = false;
            // For target "/etc/group", "group.4711.aB3xYz" gives rest "4711.aB3xYz", and the file
            // is a leftover once process 4711 is gone.
            if (dot != std::string::npos && all_digits(rest.substr(0, dot)) && is_template_tail(rest.substr(dot + 1))) {
                leftover = !process_alive(std::atol(rest.substr(0, dot).c_str()));
            } else if (is_template_tail(rest)) {
                struct stat status;
                leftover = ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                           now - status.st_mtime >= kUnownedLeftoverAge;
            }
            // Only removals that succeed are logged.
            if (leftover && ::unlink(path.c_str()) == 0)
                kest_syslog(LOG_NOTICE, "%s:%d removed leftover %s", KEST_HERE, path.c_str());
        }
    }
}

void remove_rebuild_leftovers(const char *prefix) {
    std::string folder = parent_dir(prefix);
    std::string stem = base_name(prefix) + ".";
    UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) return;
    while (struct dirent *entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        // Candidates are the bare prefix name and names starting with it and '.'.
        if (name != base_name(prefix) && name.compare(0, stem.size(), stem) != 0) continue;
        // The bare prefix has no rest. Its empty owner is not a number, so it is removed like an
        // unnumbered file of an older build.
        std::string rest = name.size() > stem.size() ? name.substr(stem.size()) : "";
        size_t dot = rest.find('.');
        // The owner is the text up to the next '.': with prefix "/tmp/.db.user.tmp",
        // ".db.user.tmp.4711.x" gives "4711".
        std::string owner = rest.substr(0, dot);
        // Files of a live process are kept. An unnumbered ".db.user.tmp.x" has owner "x" and is
        // removed.
        if (all_digits(owner) && process_alive(std::atol(owner.c_str()))) continue;
        std::string path = folder + "/" + name;
        if (::unlink(path.c_str()) == 0) kest_syslog(LOG_NOTICE, "%s:%d removed leftover %s", KEST_HERE, path.c_str());
    }
}

std::string rebuild_prefix(const char *prefix) {
    // For "/tmp/.db.user.tmp" and process 4711 this gives "/tmp/.db.user.tmp.4711", the form from
    // which remove_rebuild_leftovers reads the owner.
    return std::string(prefix) + "." + std::to_string(static_cast<long>(::getpid()));
}

}  // namespace kest::account
