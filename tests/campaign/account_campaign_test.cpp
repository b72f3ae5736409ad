// The account campaign: writers killed at every rename, sync and write of a
// commit and at random moments, concurrent writers and readers with
// administrators editing the text files under the password lock; after
// each round the files are checked for lost, half-written and falsely
// current accounts, the peers' acceptance and leftovers; lines the
// database cannot hold, planted among the accounts, must survive every
// write verbatim. One summary line; any loss fails.
#include <kest/account.h>
#include <kest/error.h>
#include <kest/lock.h>
#include <kest/user.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/account/bdb.hpp"
#include "sdk/account/user_db.hpp"

using kest::testing::read_file;
using kest::testing::write_file;

namespace {

// The third account file, checked with /etc/passwd and /etc/shadow in every round and edited by
// the administrator child.
constexpr const char *kSmbPasswd = "/usr/kest/etc/private/smbpasswd";
// Children append a name here when its addition returns 0. The file outlives their SIGKILL, so the
// parent can still learn which additions were reported before a kill.
constexpr const char *kReported = "/tmp/campaign.reported";
// Must agree between write_first_files, which writes first0 to first11, and first_users, which
// expects them.
constexpr int kFirstUsers = 12;

// Lines the account database cannot hold, planted among the accounts as
// administrators' tools leave them; each must stay in its file verbatim.
struct PlantedLine {
    // Compared as a string with the paths given to plant, check_round and without_planted, so it
    // must match them character for character.
    const char *file;
    std::string line;
};
// Function-local static, built once. Planting, checking and the peer copies all see the same lines
// in the same order.
const std::vector<PlantedLine> &planted_lines() {
    // The shadow line is built with an explicit length, so the bytes after its embedded NUL stay
    // in the line; a plain literal would stop at the NUL.
    static const std::vector<PlantedLine> lines = {
        {"/etc/passwd", "+::::::"},
        {"/etc/passwd", "junk:x"},
        {"/etc/passwd", "eve:x:abc:100::/nonexist:/bin/sh"},
        {"/etc/passwd", "FIRST1:x:1601:100::/nonexist:/bin/sh"},
        {"/etc/passwd", "# kept by the administrator"},
        {"/etc/shadow", "no colon in shadow"},
        {"/etc/shadow", std::string("ni\0l:*:19000:0:99999:7:::", 26)},
        {kSmbPasswd, "no colon at all"},
    };
    return lines;
}
// The names of planted passwd lines, which have no account of their own.
bool is_planted_name(const std::string &name) {
    // The name is the text before the first colon, e.g. "junk:x" gives "junk". A line without a
    // colon gets npos from find, so the whole line is its name.
    for (const auto &planted : planted_lines())
        if (std::string(planted.file) == "/etc/passwd" && planted.line.substr(0, planted.line.find(':')) == name)
            return true;
    return false;
}

// Tallies for the whole test. Every counter from dropped_lines on adds to the final EXPECT sum,
// which must be 0. runs, kills and checks are only printed.
struct Counts {
    int runs = 0, kills = 0, checks = 0;
    int dropped_lines = 0;
    int lost = 0, half = 0, false_not_found = 0, read_errors = 0, peer_rejects = 0, stale_current = 0, leftovers = 0;
    std::vector<std::string> notes;  // what went wrong, for the failure message
};

// ("first", 3) gives "first3".
std::string user_name(const std::string &prefix, int index) { return prefix + std::to_string(index); }

// Writes the starting state: root, admin and kFirstUsers accounts in passwd, shadow, smbpasswd and
// the misc file, plus the group and configuration files. It also removes the report log so no
// earlier name is expected.
void write_first_files() {
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\nadmin:x:1024:100::/var/services/homes/admin:/bin/sh\n";
    std::string shadow = "root:*:10933:0:99999:7:::\nadmin:*:19000:0:99999:7:::\n";
    std::string smb = "admin:1024:" + std::string(32, 'A') + ":" + std::string(32, 'B') + ":[U          ]:LCT-00000001:\n";
    std::string misc = "#$_@UID__INDEX@_$1024$\n# record user misc, format \"user_name:user_privilege:user_mail\"\n";
    for (int i = 0; i < kFirstUsers; ++i) {
        std::string name = user_name("first", i);
        // 1100 to 1111 for twelve accounts, all at or above the 1024 bar, so check_round inspects
        // each of them.
        int uid = 1100 + i;
        passwd += name + ":x:" + std::to_string(uid) + ":100::/var/services/homes/" + name + ":/bin/csh\n";
        shadow += name + ":*:19000:0:99999:7:::\n";
        smb += name + ":" + std::to_string(uid) + ":" + std::string(32, 'C') + ":" + std::string(32, 'D') +
               ":[U          ]:LCT-00000001:\n";
        misc += name + ":0:\n";
    }
    // Planted after the first account of their file, so a dump must carry
    // them along at their place.
    auto plant = [](const char *file, std::string &text) {
        // Finds the line start "\nfirst0:", then the newline that ends that line, plus one: the
        // offset just after first0's line. The leading newline is found because root or admin
        // always comes first.
        size_t at = text.find('\n', text.find("\nfirst0:") + 1) + 1;
        for (const auto &planted : planted_lines())
            if (std::string(planted.file) == file) at = text.insert(at, planted.line + "\n").find('\n', at) + 1;
    };
    plant("/etc/passwd", passwd);
    plant("/etc/shadow", shadow);
    plant(kSmbPasswd, smb);
    write_file("/etc/passwd", passwd);
    write_file("/etc/shadow", shadow);
    write_file(kSmbPasswd, smb);
    write_file("/etc/kestuser.conf", misc);
    write_file("/etc/group", "#$_@GID__INDEX@_$65536$\nroot:x:0:\nsmmsp:x:25:\nusers:x:100:\n");
    write_file("/etc/group_desc", "");
    write_file("/usr/kest/etc/smb.conf", "[global]\n\tworkgroup = WORKGROUP\n");
    write_file("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
    write_file("/etc/kestinfo.conf", "codepage=\"enu\"\nrunsamba=\"no\"\n");
    write_file("/etc.defaults/kestinfo.conf", kest::testing::kScramblerFactorySettings);
    ::chmod("/etc/shadow", 0640);
    ::chmod(kSmbPasswd, 0600);
    ::unlink(kReported);
}

void report(const std::string &line) {
    // O_APPEND makes each concurrent child's single write land at the end. If open fails the name
    // is simply not reported, so it is never expected.
    int fd = ::open(kReported, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}

std::set<std::string> reported() {
    std::set<std::string> names;
    // A missing log gives an empty set, and blank lines are skipped.
    std::istringstream in(kest::testing::file_exists(kReported) ? read_file(kReported) : "");
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.insert(line);
    return names;
}

// Returns -1 if the user cannot be allocated, otherwise KESTUserSet's result. add_and_report
// counts only 0 as done.
int add_user(const std::string &name) {
    KESTUSER *user = nullptr;
    if (KESTUserAlloc(&user, name.c_str(), "pw", -1, 100, "", nullptr, nullptr, 0, "", 0) != 0) return -1;
    int result = KESTUserSet(nullptr, user);
    KESTUserFree(user);
    return result;
}

// Adds the users, reporting each one the library reported done.
void add_and_report(const std::string &prefix, int count) {
    for (int i = 0; i < count; ++i) {
        std::string name = user_name(prefix, i);
        // Reporting only after success means a killed addition's account is not expected. If it
        // appears anyway, nothing is counted against it.
        if (add_user(name) == 0) report(name);
    }
}

// The names of the lines of a text file (comments left out), with the uid
// field when asked.
std::vector<std::pair<std::string, int>> entries_of(const char *path, int uid_field) {
    // Splits each non-comment line on ':'. With uid_field 2, "first0:x:1100:100::…" gives
    // ("first0", 1100). "junk:x" has too few fields and gives ("junk", -1).
    std::vector<std::pair<std::string, int>> entries;
    std::istringstream in(kest::testing::file_exists(path) ? read_file(path) : "");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
        // atoi turns a non-numeric field into 0, so the planted "eve" line reads as uid 0.
        int uid = uid_field < static_cast<int>(fields.size()) ? std::atoi(fields[uid_field].c_str()) : -1;
        entries.emplace_back(fields.empty() ? "" : fields[0], uid);
    }
    return entries;
}

// Field 0 is just the name again; only the names are kept.
std::set<std::string> names_of(const char *path) {
    std::set<std::string> names;
    for (const auto &[name, uid] : entries_of(path, 0)) names.insert(name);
    return names;
}

int run_quiet(const std::string &command) {
    // Runs through the shell. Its output goes to /tmp/campaign.peer, which check_round's
    // rejected() reads. A command killed by a signal gives -1.
    int status = std::system((command + " > /tmp/campaign.peer 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A record set that says it mirrors /etc/passwd must hold its users.
void check_record_files_if_current(Counts &counts) {
    KESTUSERDB *set = nullptr;
    // If the record set cannot be opened, nothing is checked or counted.
    if (KESTUserDBOpenFile(&set, kest::user::kLivePrefix) < 0) return;
    struct stat passwd;
    // The check runs only when the set's stamp matches passwd's current stat. A set that does not
    // claim to be current may lack names.
    if (::stat("/etc/passwd", &passwd) == 0 && kest::bdb::text_stamp_matches(set->pPWDName, &passwd) == 1) {
        std::set<std::string> stored;
        void *key = nullptr, *value = nullptr;
        int key_size = 0, value_size = 0;
        // After each successful get the cursor is switched to NEXT, so the walk starts at the
        // first record and then advances. The key is read as a C string.
        KESTBDbCursorSetType(set->pPWDName, KEST_BDB_CUR_FIRST);
        while (KESTBDbCursorGet(set->pPWDName, 1, &key, &key_size, &value, &value_size) == 0) {
            KESTBDbCursorSetType(set->pPWDName, KEST_BDB_CUR_NEXT);
            stored.insert(std::string(static_cast<const char *>(key)));
        }
        // The cursor's key and value buffers are freed once, after the walk.
        std::free(key);
        std::free(value);
        for (const auto &[name, uid] : entries_of("/etc/passwd", 2)) {
            if (is_planted_name(name)) continue;
            std::string upper;
            // Stored keys are upper-case, so each passwd name is compared in upper-case form. A
            // name upper_name refuses is skipped.
            if (kest::user::upper_name(name.c_str(), upper) && !stored.count(upper)) {
                ++counts.stale_current;
                counts.notes.push_back("record files say current but lack " + name);
            }
        }
    }
    KESTUserDBClose(set);
}

// The leftovers of the account writers: temporary files with an owner id,
// commit records and rebuild files.
int count_leftovers(std::vector<std::string> &found) {
    int leftovers = 0;
    for (const char *folder : {"/etc", "/usr/kest/etc/private", "/usr/kest/etc", "/tmp"}) {
        DIR *dir = ::opendir(folder);
        if (!dir) continue;
        while (struct dirent *entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            // A temporary file is a known account-file prefix with a '.' seven characters from the
            // end, e.g. "passwd.Ab12Cd". Names containing ".commit" are left to `intent` so
            // nothing is counted twice.
            bool temp = name.size() > 7 && name[name.size() - 7] == '.' && name.find(".commit") == std::string::npos &&
                        (name.rfind("passwd.", 0) == 0 || name.rfind("shadow.", 0) == 0 ||
                         name.rfind("kestuser.conf.", 0) == 0 || name.rfind("smbpasswd.", 0) == 0 ||
                         name.rfind("group.", 0) == 0 || name.rfind("group_desc.", 0) == 0 ||
                         name.rfind("smb.conf.", 0) == 0);
            bool intent = name.size() > 7 && name.compare(name.size() - 7, 7, ".commit") == 0;
            // Rebuild files are hidden names beginning ".db.user.tmp", ".db.group.tmp" or
            // ".db.kestshare.tmp".
            bool rebuild = name.rfind(".db.user.tmp", 0) == 0 || name.rfind(".db.group.tmp", 0) == 0 ||
                           name.rfind(".db.kestshare.tmp", 0) == 0;
            if (temp || intent || rebuild) {
                ++leftovers;
                found.push_back(std::string(folder) + "/" + name);
            }
        }
        ::closedir(dir);
    }
    return leftovers;
}

// Every check after a round. `expected`: accounts that existed or whose
// addition was reported.
void check_round(const std::set<std::string> &expected, Counts &counts, bool peers) {
    ++counts.checks;
    // Runs before this round's closing write of first0, so it judges the record set exactly as the
    // killed run left it.
    check_record_files_if_current(counts);
    std::set<std::string> passwd = names_of("/etc/passwd"), shadow = names_of("/etc/shadow"),
                          smb = names_of(kSmbPasswd);
    // Only expected names can be lost. Accounts that a killed run added without reporting are
    // neither required nor counted.
    for (const auto &name : expected) {
        if (!passwd.count(name)) {
            ++counts.lost;
            counts.notes.push_back("lost " + name);
        }
    }
    for (const auto &planted : planted_lines()) {
        // Each planted line must appear with its trailing newline. std::string::find compares
        // bytes, so the line with the embedded NUL is matched whole.
        if (read_file(planted.file).find(planted.line + "\n") == std::string::npos) {
            ++counts.dropped_lines;
            counts.notes.push_back(std::string("dropped from ") + planted.file + ": " + planted.line.substr(0, 40));
        }
    }
    for (const auto &[name, uid] : entries_of("/etc/passwd", 2)) {
        // Accounts under uid 1024 and planted names are skipped; "eve", read as uid 0, is skipped
        // on both counts.
        if (uid < 1024 || is_planted_name(name)) continue;
        if (!shadow.count(name) || !smb.count(name)) {
            ++counts.half;
            counts.notes.push_back("half-written " + name);
        }
        KESTUSER *user = nullptr;
        // Each account in passwd must also be readable through the library. "Not found" is counted
        // apart from other errors.
        if (KESTUserGet(name.c_str(), &user) != 0) {
            if (KLIBErrGet() == ERR_KLIB_USER_NOT_FOUND) {
                ++counts.false_not_found;
                counts.notes.push_back("not found: " + name);
            } else {
                ++counts.read_errors;
                char code[16];
                std::snprintf(code, sizeof code, "0x%04X", KLIBErrGet());
                counts.notes.push_back("read error " + std::string(code) + " for " + name);
            }
        }
        KESTUserFree(user);
    }
    if (peers) {
        // Every complaint but a missing home folder is a rejection.
        auto rejected = [] {
            // Searches the last peer output for any of the four words.
            const std::string output = read_file("/tmp/campaign.peer");
            for (const char *complaint : {"invalid", "no matching", "duplicate", "bad"})
                if (output.find(complaint) != std::string::npos) return true;
            return false;
        };
        // The peers judge what the library wrote, so the planted lines
        // (which they reject as they should) are left out of their copies.
        auto without_planted = [](const char *file, const char *copy) {
            std::string text = read_file(file);
            for (const auto &planted : planted_lines()) {
                if (std::string(planted.file) != file) continue;
                size_t at = text.find(planted.line + "\n");
                // Only the first copy of each planted line is removed from the peer's copy.
                if (at != std::string::npos) text.erase(at, planted.line.size() + 1);
            }
            write_file(copy, text);
        };
        without_planted("/etc/passwd", "/tmp/campaign.passwd");
        without_planted("/etc/shadow", "/tmp/campaign.shadow");
        // A peer that is not installed is skipped, and nothing is counted for it.
        if (::access("/usr/sbin/pwck", X_OK) == 0) {
            run_quiet("pwck -r /tmp/campaign.passwd /tmp/campaign.shadow");
            if (rejected()) ++counts.peer_rejects, counts.notes.push_back("pwck: " + read_file("/tmp/campaign.peer"));
        }
        if (::access("/usr/sbin/grpck", X_OK) == 0) {
            // Comment lines, such as the GID index line, are stripped before grpck sees the group
            // file.
            run_quiet("grep -v '^#' /etc/group > /tmp/campaign.group && grpck -r /tmp/campaign.group");
            if (rejected()) ++counts.peer_rejects, counts.notes.push_back("grpck: " + read_file("/tmp/campaign.peer"));
        }
    }
    // The next write cleans what the killed one left.
    KESTUSER *first = nullptr;
    // Reading and setting first0 forces one more write. Leftovers are counted after it, so only
    // files that this write leaves or cannot clear count.
    if (KESTUserGet("first0", &first) != 0 || KESTUserSet("first0", first) != 0)
        counts.notes.push_back("the write after the round failed");
    KESTUserFree(first);
    std::vector<std::string> found;
    counts.leftovers += count_leftovers(found);
    for (const auto &path : found) counts.notes.push_back("leftover " + path);
}

std::set<std::string> first_users() {
    // Matches write_first_files: admin plus first0 to first(kFirstUsers-1). root is not expected.
    std::set<std::string> names{"admin"};
    for (int i = 0; i < kFirstUsers; ++i) names.insert(user_name("first", i));
    return names;
}

bool is_commit_syscall(uint64_t nr) {
    // Renames, syncs, writes and unlinks are the commit points. SYS_rename and SYS_unlink are
    // guarded because some architectures do not define them.
    switch (nr) {
#ifdef SYS_rename
    case SYS_rename:
#endif
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
#ifdef SYS_unlink
    case SYS_unlink:
#endif
    case SYS_unlinkat:
        return true;
    default:
        return false;
    }
}

// Runs `work` in a traced child and kills it at the entry of its
// `kill_at`-th commit system call (never when 0). Returns the number of
// such calls the child made (up to the kill), or -1 when it cannot be
// traced.
int traced_run(const std::function<void()> &work, int kill_at) {
    pid_t child = ::fork();
    if (child == 0) {
        // The child asks to be traced and stops itself, so the parent can set options before any
        // system call of `work`. If tracing is refused it exits with 3; the parent then sees an
        // exit, not a stop, and returns -1.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
        ::raise(SIGSTOP);
        work();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int seen = 0;
    int signal_to_pass = 0;
    for (;;) {
        // Each resume runs to the next system-call entry or exit. It delivers any signal held back
        // from the previous stop.
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, signal_to_pass) != 0) break;
        signal_to_pass = 0;
        if (::waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) return seen;
        if (!WIFSTOPPED(status)) continue;
        // Other stops are signals meant for the child; they are passed on at the next resume, not
        // dropped.
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal_to_pass = WSTOPSIG(status);
            continue;
        }
        struct __ptrace_syscall_info info = {};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) continue;
        // Only entries are counted, so each call counts once. A kill at entry means that call
        // never runs.
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !is_commit_syscall(info.entry.nr)) continue;
        // With kill_at 3 the child dies entering its third counted call. seen is at least 1 here,
        // so kill_at 0 never matches.
        if (++seen == kill_at) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return seen;
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    // Reached only when ptrace or waitpid fails inside the loop.
    return seen;
}

class AccountCampaign : public kest::testing::ApplianceTest {};

TEST_F(AccountCampaign, NoAccountIsLostHalfWrittenOrFalselyCurrent) {
    write_first_files();
    Counts counts;
    std::set<std::string> expected = first_users();
    // Shows that a plain addition works before any run is traced.
    ASSERT_EQ(0, add_user("warmup")) << std::hex << KLIBErrGet();
    expected.insert("warmup");

    // Killed at each commit system call of one addition (a stride keeps
    // the run short when there are many).
    int calls = traced_run([] { add_and_report("probe", 1); }, 0);
    ASSERT_GT(calls, 0) << "the writer cannot be traced";
    for (const auto &name : reported()) expected.insert(name);
    check_round(expected, counts, true);
    // 200 calls give stride 2 and about 100 kills; 80 calls or fewer give a kill at every call.
    const int stride = calls > 80 ? calls / 80 : 1;
    for (int at = 1; at <= calls; at += stride) {
        // Each run has its own prefix, e.g. at 5 adds "k5u0", so a killed addition's name never
        // collides with a later one.
        const std::string prefix = "k" + std::to_string(at) + "u";
        traced_run([prefix] { add_and_report(prefix, 1); }, at);
        ++counts.runs;
        ++counts.kills;
        for (const auto &name : reported()) expected.insert(name);
        // Peers run on kills 1, 9, 17 and so on, which bounds the time the external tools take.
        check_round(expected, counts, at % 8 == 1);
    }

    // Killed at random moments of a batch of additions.
    std::mt19937 random(20261214);
    // 25 rounds. Each child adds 4 accounts and is killed after a random 0 to 120 ms sleep, so the
    // kill can land anywhere in the batch or after it.
    for (int round = 0; round < 25; ++round) {
        const std::string prefix = "r" + std::to_string(round) + "u";
        pid_t child = ::fork();
        if (child == 0) {
            add_and_report(prefix, 4);
            ::_exit(0);
        }
        ::usleep(std::uniform_int_distribution<int>(0, 120000)(random));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ++counts.runs;
        ++counts.kills;
        for (const auto &name : reported()) expected.insert(name);
        // Peers run on rounds 0, 5, 10, 15 and 20.
        check_round(expected, counts, round % 5 == 0);
    }

    // Concurrent writers and readers while administrators edit the files
    // under the password lock.
    std::vector<pid_t> writers;
    // Three writers each add six accounts at the same time as the editor and readers.
    for (int w = 0; w < 3; ++w) {
        pid_t child = ::fork();
        if (child == 0) {
            add_and_report("w" + std::to_string(w) + "u", 6);
            ::_exit(0);
        }
        writers.push_back(child);
    }
    pid_t editor = ::fork();
    if (editor == 0) {
        for (int e = 0; e < 4; ++e) {
            // The lock is taken without blocking. A failed attempt skips that edit, so its name is
            // never reported or expected.
            if (KLIBFileLock(KLIB_LOCK_PW | KLIB_LOCK_EX_NB, 10) != 0) continue;
            const std::string name = user_name("edit", e);
            const std::string uid = std::to_string(2900 + e);
            // Appends under the password lock and reports only after unlocking. The library
            // writers must keep these lines through their own writes.
            write_file("/etc/passwd", read_file("/etc/passwd") + name + ":x:" + uid + ":100::/nonexist:/bin/sh\n");
            write_file("/etc/shadow", read_file("/etc/shadow") + name + ":*:19000:0:99999:7:::\n");
            write_file(kSmbPasswd, read_file(kSmbPasswd) + name + ":" + uid + ":" + std::string(32, 'E') + ":" +
                                       std::string(32, 'F') + ":[U          ]:LCT-00000001:\n");
            KLIBFileUnlock(KLIB_LOCK_PW);
            report(name);
            ::usleep(20000);
        }
        ::_exit(0);
    }
    std::vector<pid_t> readers;
    // A snapshot taken before the concurrent phase; readers look up only these names, so any "not
    // found" is false.
    const std::set<std::string> always = expected;
    for (int r = 0; r < 2; ++r) {
        pid_t child = ::fork();
        if (child == 0) {
            int not_found = 0, errors = 0;
            for (int pass = 0; pass < 15; ++pass) {
                for (const auto &name : always) {
                    KESTUSER *user = nullptr;
                    if (KESTUserGet(name.c_str(), &user) != 0) {
                        if (KLIBErrGet() == ERR_KLIB_USER_NOT_FOUND)
                            ++not_found;
                        else
                            ++errors;
                    }
                    KESTUserFree(user);
                }
            }
            ::_exit((not_found ? 1 : 0) | (errors ? 2 : 0));
        }
        readers.push_back(child);
    }
    for (pid_t writer : writers) ::waitpid(writer, nullptr, 0);
    ::waitpid(editor, nullptr, 0);
    for (pid_t reader : readers) {
        int status = 0;
        ::waitpid(reader, &status, 0);
        // A reader that did not exit normally gets 4, which the mask 6 below counts as a read
        // error.
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 4;
        if (code & 1) ++counts.false_not_found, counts.notes.push_back("a concurrent reader was told not found");
        if (code & 6) ++counts.read_errors, counts.notes.push_back("a concurrent reader failed");
    }
    // The three concurrent writers count as runs; the editor and readers do not.
    counts.runs += 3;
    for (const auto &name : reported()) expected.insert(name);
    check_round(expected, counts, true);

    std::printf("account campaign: %d runs, %d kills, %d checks, %zu accounts; lost %d, half-written %d, "
                "bad lines dropped %d, false not-found %d, read errors %d, peer rejects %d, falsely current %d, "
                "leftovers %d\n",
                counts.runs, counts.kills, counts.checks, expected.size(), counts.lost, counts.half,
                counts.dropped_lines,
                counts.false_not_found, counts.read_errors, counts.peer_rejects, counts.stale_current,
                counts.leftovers);
    std::string notes;
    // At most the first 20 notes go into the failure message.
    for (size_t i = 0; i < counts.notes.size() && i < 20; ++i) notes += counts.notes[i] + "\n";
    EXPECT_EQ(0, counts.lost + counts.half + counts.dropped_lines + counts.false_not_found + counts.read_errors + counts.peer_rejects +
                     counts.stale_current + counts.leftovers)
        << notes;
}

}  // namespace
