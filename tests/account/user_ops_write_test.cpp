/*
 * Tests the write side of the account library. It covers batch user changes, renames and how far
 * they reach (share lists in smb.conf, group members, home folders, the FTP chroot list), the
 * pending-rename file that lets a later writer finish a rename cut short, the AFP guest login
 * switch, group renames in share lists, names refused because a verbatim-kept line holds them,
 * group membership and mail group edits, network backup accounts, and domain users named in write
 * lists. The fixture plants groups, smb.conf, a home folder, an FTP chroot list and a stub rsyncd
 * script, and update_of builds the record a caller passes for an update. The kill tests fork a
 * ptrace'd child that runs the write and SIGKILL it at the entry of the unlink or rename of a
 * chosen commit file, then check that the next write completes the rename.
 */
#include <kest/account.h>
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/ftp.h>
#include <kest/netbkp.h>
#include <kest/share.h>
#include <kest/user.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "account_peers.hpp"
#include "common/appliance.hpp"
#include "file/file_test_util.hpp"
#include "sdk/support/log.hpp"
#include "user_db_fixture.hpp"

using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::status_of;
using kest::testing::UserDbTest;
using kest::testing::UserPtr;
using kest::testing::write_file;

namespace {

constexpr const char *kSmbConf = "/usr/kest/etc/smb.conf";
constexpr const char *kHomes = "/volume1/homes";
constexpr const char *kAfpdConf = "/usr/kest/etc/afpd.conf";
// Holds renames not yet carried into shares and groups; the tests expect one line per rename: the
// old name in upper case, a tab, then the new name.
constexpr const char *kPendingRenames = "/etc/.kestuser.rename";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class UserOpsWriteTest : public UserDbTest {
protected:
    void SetUp() override {
        UserDbTest::SetUp();
        // Member lists are framed by "nobody" at both ends. Staff and staff2 differ in more than
        // case and both hold bob, so a rename of one group or user can be told apart from the
        // other.
        write_file("/etc/group",
                   "root:x:0:\n"
                   "smmsp:x:25:admin\n"
                   "users:x:100:\n"
                   "admins:x:101:Alice\n"
                   "Staff:x:65536:nobody,Alice,bob,nobody\n"
                   "staff2:x:65537:nobody,bob,nobody\n");
        write_file("/etc/group_desc", "");
        write_file("/etc.defaults/kestinfo.conf", kest::testing::kScramblerFactorySettings);
        // The appliance's account for the "nobody" framing of member lists.
        write_file("/etc/passwd", read_file("/etc/passwd") + "nobody:x:99:99::/:/bin/false\n");
        write_file("/etc/shadow", read_file("/etc/shadow") + "nobody:*:19000:0:99999:7:::\n");
        // The public share names Alice directly in two lists and the groups by "@", so renames can
        // be seen in invalid users, write list and read list.
        write_file(kSmbConf,
                   "[global]\n"
                   "\tworkgroup = WORKGROUP\n"
                   "[homes]\n"
                   "\tpath=/volume1/homes\n"
                   "\tguest ok=no\n"
                   "\twriteable=no\n"
                   "[public]\n"
                   "\tpath=/volume1/public\n"
                   "\tinvalid users=nobody,Alice,nobody\n"
                   "\twrite list=nobody,bob,@Staff,nobody\n"
                   "\tread list=nobody,Alice,@staff2,nobody\n"
                   "\tguest ok=no\n"
                   "\twriteable=no\n");
        ::mkdir(kHomes, 0755);
        ::mkdir((std::string(kHomes) + "/Alice").c_str(), 0755);
        // A file inside Alice's home folder shows that a rename moves the folder with its
        // contents.
        write_file(std::string(kHomes) + "/Alice/notes", "mine\n");
        // The list holds "alice" in lower case, so a rename from Alice to alice must leave it as
        // it is.
        write_file(SZF_FTP_CHROOT_CONF, "bob\nalice\n");
        // The stub appends its first argument to /tmp/rsyncd.calls on each call.
        write_file(SZF_RSYNCD_SCRIPT, "#!/bin/sh\necho \"$1\" >> /tmp/rsyncd.calls\n");
        ::chmod(SZF_RSYNCD_SCRIPT, 0755);
    }

    // An update of the stored user `old` as the caller fills it: the stored
    // fields with the name (and password) given.
    UserPtr update_of(const char *old, const char *name, const char *password = nullptr) {
        // Reads the stored user, then allocates a new record copying every stored field except the
        // name and, when given, the password; holder frees the stored record on return.
        KESTUSER *stored = nullptr;
        EXPECT_EQ(0, KESTUserGet(old, &stored));
        UserPtr holder(stored, KESTUserFree);
        KESTUSER *user = nullptr;
        EXPECT_EQ(0, KESTUserAlloc(&user, name, password ? password : stored->szPasswd, stored->uid, stored->gid,
                                   stored->szGecos, stored->szHomeDir, stored->szShell, stored->expire,
                                   stored->szMail, stored->privilege));
        return UserPtr(user, KESTUserFree);
    }

    // The log entries captured during the test are printed only when the test has failed.
    void TearDown() override {
        // What the operations logged explains a failure.
        if (HasFailure())
            for (const auto &entry : kest::log::captured()) std::printf("log: %s\n", entry.text.c_str());
        UserDbTest::TearDown();
    }

    static std::string smb_conf() { return read_file(kSmbConf); }
    static std::string group() { return read_file("/etc/group"); }
};

// The first entry's old name is unknown, so it fails; the batch goes on to add carol and still
// returns 0.
TEST_F(UserOpsWriteTest, BatchGoesOnAfterAFailedEntryAndRecordsTheAllocatedUid) {
    auto ghost = record("ghost", "pw", 1040);
    // A uid of -1 asks for one to be allocated; the expectations below show 1031, one above bob's
    // 1030.
    auto carol = record("carol", "carolpw", -1);
    const char *old_names[] = {"nosuchuser", nullptr};
    KESTUSER *users[] = {ghost.get(), carol.get()};
    ASSERT_EQ(0, KESTUserSetBatch(old_names, users, 2));

    const std::string passwd = read_file("/etc/passwd");
    EXPECT_FALSE(contains(passwd, "ghost"));
    EXPECT_TRUE(contains(passwd, "\ncarol:x:1031:100::")) << passwd;
    // The allocated uid is also recorded as an index line in kestuser.conf.
    EXPECT_TRUE(contains(read_file("/etc/kestuser.conf"), "#$_@UID__INDEX@_$1031$\n"));
    // Read from the uid record file as the batch left it (an open of the
    // whole set may rebuild it from the text files).
    KESTBDB *uids = KESTBDbOpen("/tmp/.db.user.uid.0844", O_RDONLY, 1);
    ASSERT_NE(nullptr, uids);
    void *value = nullptr;
    int size = 0;
    // The key is the 12 bytes of "#CURRENT_UID" without a terminator. The value is a 4-byte
    // integer handed back in memory the caller frees.
    ASSERT_EQ(0, KESTBDbGet(uids, "#CURRENT_UID", 12, &value, &size));
    ASSERT_EQ(4, size);
    int32_t current;
    std::memcpy(&current, value, sizeof current);
    free(value);
    KESTBDbClose(uids);
    EXPECT_EQ(1031, current);

    // The new user's home folder is made and given to her.
    struct stat home = status_of(std::string(kHomes) + "/carol");
    EXPECT_TRUE(S_ISDIR(home.st_mode));
    EXPECT_EQ(1031u, home.st_uid);
    // Only the permission bits are compared, so file-type bits do not affect the check.
    EXPECT_EQ(0755u, home.st_mode & 07777);
    kest::testing::expect_account_files_valid();
    const std::string peers = kest::testing::pdbedit_users();
    if (!peers.empty()) {
        EXPECT_TRUE(contains(peers, "carol:1031:")) << peers;
    }

    // No entry stored: nothing is written and the call fails.
    const char *only_old[] = {"nosuchuser"};
    KESTUSER *only[] = {ghost.get()};
    // When the only entry fails, the call returns -1 with ERR_KLIB_USER_NOT_FOUND and passwd is
    // unchanged.
    EXPECT_EQ(-1, KESTUserSetBatch(only_old, only, 1));
    EXPECT_EQ(ERR_KLIB_USER_NOT_FOUND, KLIBErrGet());
    EXPECT_EQ(passwd, read_file("/etc/passwd"));
}

TEST_F(UserOpsWriteTest, UpdateUnderTheSameNameIsNoRename) {
    const std::string conf = smb_conf(), groups = group();
    // The same name with every stored field: none of the rename steps may touch smb.conf, groups,
    // the home folder or the FTP list.
    auto alice = update_of("Alice", "Alice");
    ASSERT_EQ(0, KESTUserSet("Alice", alice.get()));
    EXPECT_EQ(conf, smb_conf());
    EXPECT_EQ(groups, group());
    EXPECT_TRUE(file_exists(std::string(kHomes) + "/Alice/notes"));
    EXPECT_EQ("bob\nalice\n", read_file(SZF_FTP_CHROOT_CONF));
}

TEST_F(UserOpsWriteTest, RenameReachesSharesGroupsHomeFolderAndFtpList) {
    // A change of letter case alone counts as a rename here.
    auto alice = update_of("Alice", "alice");
    ASSERT_EQ(0, KESTUserSet("Alice", alice.get()));

    const std::string passwd = read_file("/etc/passwd");
    // The home directory path in passwd follows the new name; the gecos and shell fields are kept.
    EXPECT_TRUE(contains(passwd, "\nalice:x:1026:100:Alice;,boss:/var/services/homes/alice:/bin/csh\n")) << passwd;
    const std::string conf = smb_conf();
    EXPECT_FALSE(contains(conf, "Alice")) << conf;
    EXPECT_TRUE(contains(conf, "alice")) << conf;
    const std::string groups = group();
    // The member is replaced in place, keeping its position and the "nobody" framing.
    EXPECT_TRUE(contains(groups, "Staff:x:65536:nobody,alice,bob,nobody\n")) << groups;
    EXPECT_EQ("mine\n", read_file(std::string(kHomes) + "/alice/notes"));
    EXPECT_FALSE(file_exists(std::string(kHomes) + "/Alice"));
    EXPECT_EQ("bob\nalice\n", read_file(SZF_FTP_CHROOT_CONF)) << "the list ignores case";
    EXPECT_FALSE(file_exists(kPendingRenames)) << "nothing is left pending";
    kest::testing::expect_account_files_valid();
}

// A writer killed at a chosen moment: the entry of the system call that
// removes or replaces `path`.
struct KillPoint {
    // name labels the test instance; path is compared exactly with the path the traced call
    // passes.
    const char *name;
    bool removal;  // unlink of `path`; else a rename over it
    const char *path;
};

// Lets gtest print a KillPoint by its name in failure messages.
void PrintTo(const KillPoint &point, std::ostream *out) { *out << point.name; }

// The path a traced child passes at `address`.
std::string path_in_child(pid_t child, uint64_t address) {
    // Reads at most 255 bytes of the child's memory at the address through /proc; the zeroed
    // buffer ends the string at the first NUL. An unreadable address gives an empty string, which
    // matches no kill point.
    char buffer[256] = {};
    std::string mem = "/proc/" + std::to_string(child) + "/mem";
    int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, static_cast<off_t>(address));
    ::close(fd);
    return got > 0 ? std::string(buffer) : std::string();
}

// The path a removal or rename system call (at its entry) acts on.
std::string target_of(pid_t child, const struct __ptrace_syscall_info &info, bool removal) {
    // Picks the path argument by call: arg 0 of unlink, arg 1 of unlinkat, arg 1 (the new path) of
    // rename, and arg 3 (the new path) of renameat and renameat2. removal decides which family
    // counts; paths relative to a directory descriptor are compared as given.
    const auto &args = info.entry.args;
    switch (info.entry.nr) {
    case SYS_unlink:
        return removal ? path_in_child(child, args[0]) : std::string();
    case SYS_unlinkat:
        return removal ? path_in_child(child, args[1]) : std::string();
    case SYS_rename:
        return removal ? std::string() : path_in_child(child, args[1]);
    case SYS_renameat:
    case SYS_renameat2:
        return removal ? std::string() : path_in_child(child, args[3]);
    default:
        return {};
    }
}

// Runs `work` in a traced child and kills it at `point`. True when it was
// killed there.
bool killed_at(const KillPoint &point, const std::function<void()> &work) {
    // The child asks to be traced and stops itself, so the parent can set its options before work
    // begins; exit code 3 means tracing was refused.
    pid_t child = ::fork();
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
        ::raise(SIGSTOP);
        work();
        ::_exit(0);
    }
    int status = 0;
    // The first stop must be the child's own SIGSTOP; anything else means it cannot be traced.
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return false;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int signal_to_pass = 0;
    // Each resume runs the child to the next system call entry or exit and delivers the signal
    // held from the previous stop, if any.
    while (::ptrace(PTRACE_SYSCALL, child, nullptr, signal_to_pass) == 0) {
        signal_to_pass = 0;
        if (::waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) return false;
        if (!WIFSTOPPED(status)) continue;
        // A stop without the 0x80 bit is a signal meant for the child; it is passed on at the next
        // resume rather than swallowed.
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal_to_pass = WSTOPSIG(status);
            continue;
        }
        struct __ptrace_syscall_info info = {};
        // Only entry stops count: at entry the call has not yet run, so the kill leaves the
        // targeted file in place.
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY || target_of(child, info, point.removal) != point.path)
            continue;
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return true;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

// Whether this process can trace a child's system calls: qemu-user, which
// runs the cross-built tests, answers PTRACE_TRACEME with an error.
bool tracing_available() {
    // True only when a child's PTRACE_TRACEME succeeds and it exits normally with status 0.
    pid_t child = ::fork();
    if (child == 0) ::_exit(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : 3);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every test of this suite is skipped where tracing is unavailable.
class RenameKilledTest : public UserOpsWriteTest, public ::testing::WithParamInterface<KillPoint> {
protected:
    void SetUp() override {
        UserOpsWriteTest::SetUp();
        if (!tracing_available()) GTEST_SKIP() << "system calls cannot be traced here (user-mode emulation)";
    }
};

TEST_P(RenameKilledTest, TheNextWriterRenamesTheUserInSharesAndGroups) {
    const KillPoint &point = GetParam();
    auto alice = update_of("Alice", "alice");
    // The lambda runs in the forked child, which has its own copy of the record; only its file
    // changes outlive it.
    ASSERT_TRUE(killed_at(point, [&alice] { KESTUserSet("Alice", alice.get()); })) << "the writer cannot be traced";

    EXPECT_TRUE(contains(read_file("/etc/passwd"), "\nalice:x:1026:")) << "the user files hold the rename";
    // At both kill points the rename waits in the pending file, with the old name in upper case.
    EXPECT_EQ("ALICE\talice\n", read_file(kPendingRenames));
    // The group file still lists the old name, since the groups are updated after the shares.
    EXPECT_TRUE(contains(group(), "Staff:x:65536:nobody,Alice,bob,nobody\n")) << group();

    // Any later change of any user completes the rename first.
    auto bob = update_of("bob", "bob");
    // On failure the error code is shown in hex.
    ASSERT_EQ(0, KESTUserSet("bob", bob.get())) << std::hex << KLIBErrGet();
    const std::string conf = smb_conf();
    EXPECT_FALSE(contains(conf, "Alice")) << conf;
    EXPECT_TRUE(contains(conf, "\tinvalid users=nobody,alice,nobody\n")) << conf;
    EXPECT_TRUE(contains(conf, "\tread list=nobody,alice,@staff2,nobody\n")) << conf;
    EXPECT_TRUE(contains(group(), "Staff:x:65536:nobody,alice,bob,nobody\n")) << group();
    EXPECT_FALSE(file_exists(kPendingRenames));
    kest::testing::expect_account_files_valid();
}

// Instances are named after their kill point, so each shows up as its own test.
INSTANTIATE_TEST_SUITE_P(
    UserOpsWrite, RenameKilledTest,
    // Before the shares; after the shares, before the groups.
    ::testing::Values(KillPoint{"UserFilesCommitted", true, "/etc/.kestuser.commit"},
                      KillPoint{"SharesCommitted", true, "/usr/kest/etc/.smb.conf.commit"}),
    [](const ::testing::TestParamInfo<KillPoint> &info) { return std::string(info.param.name); });

// The record sets live in /tmp: a power cut right after the user files'
// commit loses them, and the sets are rebuilt from the text files, which
// still list the old name in groups and shares. The rebuild must keep the
// member under the new name rather than drop a name no user holds.
TEST_F(RenameKilledTest, RenameCompletedAfterTheRecordSetsWereLost) {
    // Killed after the user files are committed, before the shares and groups are updated.
    auto alicia = update_of("Alice", "alicia");
    ASSERT_TRUE(killed_at(KillPoint{"UserFilesCommitted", true, "/etc/.kestuser.commit"},
                          [&alicia] { KESTUserSet("Alice", alicia.get()); }))
        << "the writer cannot be traced";
    ASSERT_EQ("ALICE\talicia\n", read_file(kPendingRenames));
    // Removes every /tmp entry whose name begins with ".db.", the prefix of the record set files,
    // as a power cut would.
    for (const auto &entry : std::filesystem::directory_iterator("/tmp"))
        if (entry.path().filename().string().rfind(".db.", 0) == 0) std::filesystem::remove(entry.path());

    auto bob = update_of("bob", "bob");
    ASSERT_EQ(0, KESTUserSet("bob", bob.get())) << std::hex << KLIBErrGet();
    const std::string conf = smb_conf();
    // The old name in the shares resolves to the new one even though the record sets had to be
    // rebuilt from text files still holding "Alice".
    EXPECT_TRUE(contains(conf, "\tinvalid users=nobody,alicia,nobody\n")) << conf;
    EXPECT_TRUE(contains(conf, "\tread list=nobody,alicia,@staff2,nobody\n")) << conf;
    EXPECT_TRUE(contains(group(), "Staff:x:65536:nobody,alicia,bob,nobody\n")) << group();
    EXPECT_FALSE(file_exists(kPendingRenames));
    kest::testing::expect_account_files_valid();
}

TEST_F(UserOpsWriteTest, RenamingAUserWithoutHomeFolderSucceeds) {
    ASSERT_FALSE(file_exists(std::string(kHomes) + "/bob"));
    // bob has no home folder in the fixture, so the move step must not fail the rename.
    auto bob = update_of("bob", "robert");
    ASSERT_EQ(0, KESTUserSet("bob", bob.get())) << std::hex << KLIBErrGet();
    EXPECT_TRUE(contains(read_file("/etc/passwd"), "\nrobert:x:1030:")) << read_file("/etc/passwd");
    EXPECT_FALSE(file_exists(std::string(kHomes) + "/robert")) << "no folder is made up for the new name";
}

TEST_F(UserOpsWriteTest, NameFromTheAccountFilesCannotChangeTheMoveCommand) {
    // The name carries a quote and a command substitution. The checks below show no "pwned" file
    // appears in / or in the working directory, while the folder still moves.
    const std::string odd = "o'x$(touch pwned)'";
    write_file("/etc/passwd", read_file("/etc/passwd") + odd + ":x:1040:100::/var/services/homes/x:/bin/csh\n");
    write_file("/etc/shadow", read_file("/etc/shadow") + odd + ":*:19000:0:99999:7:::\n");
    ::mkdir((std::string(kHomes) + "/" + odd).c_str(), 0755);
    auto renamed = update_of(odd.c_str(), "oliver");
    ASSERT_EQ(0, KESTUserSet(odd.c_str(), renamed.get()));
    EXPECT_FALSE(file_exists("/pwned"));
    EXPECT_FALSE(file_exists("pwned"));
    EXPECT_TRUE(file_exists(std::string(kHomes) + "/oliver"));
    EXPECT_FALSE(file_exists(std::string(kHomes) + "/" + odd));
}

TEST_F(UserOpsWriteTest, GuestPasswordSwitchesTheAfpGuestLogin) {
    const std::string conf = "- -tcp -noddp -uamlist uams_guest.so,uams_dhx.so -nosavepassword\n";
    write_file(kAfpdConf, conf);
    // A guest that has had a password (a locked "*" gives no salt to keep).
    write_file("/etc/shadow", read_file("/etc/shadow").replace(read_file("/etc/shadow").find("guest:*:"), 8,
                                                               "guest:" + admin_hash + ":"));
    // Giving the guest a password swaps uams_guest.so for uams_noguest.so in the uam list.
    auto guest = update_of("guest", "guest", "secret");
    ASSERT_EQ(0, KESTUserSet("guest", guest.get()));
    EXPECT_EQ("- -tcp -noddp -uamlist uams_noguest.so,uams_dhx.so -nosavepassword\n", read_file(kAfpdConf));
    // An empty password swaps it back, and no .tmp file is left beside the config.
    auto open_guest = update_of("guest", "guest", "");
    ASSERT_EQ(0, KESTUserSet("guest", open_guest.get()));
    EXPECT_EQ(conf, read_file(kAfpdConf));
    EXPECT_FALSE(file_exists(std::string(kAfpdConf) + ".tmp"));

    // A config with no uam list is left exactly as it was.
    write_file(kAfpdConf, "- -tcp -noddp\n");
    ASSERT_EQ(0, KESTUserSet("guest", guest.get()));
    EXPECT_EQ("- -tcp -noddp\n", read_file(kAfpdConf));
    EXPECT_FALSE(file_exists(std::string(kAfpdConf) + ".tmp"));
}

TEST_F(UserOpsWriteTest, GroupRenameReplacesOnlyTheExactReference) {
    write_file(kSmbConf, smb_conf() +
                             "[team]\n\tpath=/volume1/team\n\twrite list=nobody,@staff,nobody\n"
                             "\tread list=nobody,@Staff,nobody\n\tguest ok=no\n\twriteable=no\n");
    // A reference in another letter case, as another program may have
    // stored it, names another group.
    KESTSHAREDB *shares = KESTShareDBOpen();
    ASSERT_NE(nullptr, shares);
    KESTSHARE *stored = nullptr;
    ASSERT_EQ(0, KESTShareDBGet(shares, "team", &stored));
    // Copies the stored share and sets its write list to the lowercase reference; the allocated
    // record is what gets stored.
    KESTSHARE lower = *stored;
    lower.szWriteList = const_cast<char *>("@staff");
    KESTSHARE *record = KESTShareAlloc(&lower);
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(0, KESTShareDBSet(shares, "team", record));
    // Through to smb.conf: a record that never reached it is not the truth.
    ASSERT_EQ(0, KESTShareDBDump(shares));
    // Both records are released with free once the set holds the change.
    free(record);
    free(stored);
    KESTShareDBClose(shares);

    KESTGROUP *team = nullptr;
    const char *members[] = {"Alice", "bob", nullptr};
    // Keeping gid 65536 makes this a rename of the same group, with its members given again.
    ASSERT_EQ(0, KESTGroupAlloc2(&team, "Team", 65536, members));
    ASSERT_EQ(0, KESTGroupSet("Staff", team));
    free(team);
    const std::string conf = smb_conf();
    EXPECT_FALSE(contains(conf, "@Staff")) << conf;
    EXPECT_TRUE(contains(conf, "@Team")) << conf;
    EXPECT_TRUE(contains(conf, "[team]\n")) << conf;
    // The lowercase "@staff" in the team share is untouched, while "@Staff" becomes "@Team".
    EXPECT_TRUE(contains(conf, "\twrite list=nobody,@staff,nobody\n")) << conf;
    EXPECT_TRUE(contains(group(), "\nTeam:x:65536:nobody,Alice,bob,nobody\n")) << group();
    kest::testing::expect_account_files_valid();

    // A new group gets the next gid; a taken name is refused.
    KESTGROUP *other = nullptr;
    // A gid of -1 asks for a new gid and a null old name adds a group; "team" clashes with "Team"
    // ignoring case, so the add is refused.
    ASSERT_EQ(0, KESTGroupAlloc2(&other, "team", -1, members));
    EXPECT_EQ(-1, KESTGroupSet(nullptr, other));
    EXPECT_EQ(ERR_KEST_GROUP_EXISTS, KLIBErrGet());
    free(other);
}

TEST_F(UserOpsWriteTest, ANameThatAKeptLineHoldsIsNotAddedAgain) {
    // Lines the sets cannot hold (a gid that is no number, a relative path)
    // are kept as they are, and still name a group and a share.
    write_file("/etc/group", group() + "odd:x:abc:bob\n");
    write_file(kSmbConf, smb_conf() + "[away]\n\tpath=volume1/away\n\tguest ok=yes\n\twriteable=yes\n");
    struct Case {
        bool share;
        const char *name;
        bool refused;
    };
    // Exact and other-case matches of a kept line's name are refused; longer names that only begin
    // with it are added.
    const Case cases[] = {
        {false, "odd", true},  {false, "ODD", true},  {false, "oddity", false},
        {true, "away", true},  {true, "Away", true},  {true, "awayday", false},
    };
    // smb.conf as the share set writes it, so that a refusal leaves it as it is.
    KESTSHAREDB *written = KESTShareDBOpen();
    ASSERT_NE(nullptr, written);
    ASSERT_EQ(0, KESTShareDBDump(written));
    KESTShareDBClose(written);
    const std::string groups = group(), conf = smb_conf();
    for (const auto &add : cases) {
        SCOPED_TRACE(add.name);
        // Each case on the files as planted.
        write_file("/etc/group", groups);
        write_file(kSmbConf, conf);
        int result, code;
        if (add.share) {
            KESTSHARE share{};
            share.szName = const_cast<char *>(add.name);
            share.szPath = const_cast<char *>("/volume1/elsewhere");
            share.fType = KEST_SHARE_READ_WRITE;
            KESTSHAREDB *shares = KESTShareDBOpen();
            ASSERT_NE(nullptr, shares);
            result = KESTShareDBSet(shares, nullptr, &share);
            code = KLIBErrGet();
            // The dump runs for refused cases too, and the comparison below shows it leaves
            // smb.conf unchanged.
            EXPECT_EQ(0, KESTShareDBDump(shares));
            KESTShareDBClose(shares);
        } else {
            KESTGROUP *record = nullptr;
            const char *members[] = {"bob", nullptr};
            ASSERT_EQ(0, KESTGroupAlloc2(&record, add.name, -1, members));
            result = KESTGroupSet(nullptr, record);
            code = KLIBErrGet();
            free(record);
        }
        if (add.refused) {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(add.share ? ERR_KEST_SHARE_EXISTS : ERR_KEST_GROUP_EXISTS, code);
            EXPECT_EQ(groups, group());
            EXPECT_EQ(conf, smb_conf());
        } else {
            EXPECT_EQ(0, result) << std::hex << code;
            const std::string added = add.share ? "\n[" + std::string(add.name) + "]\n" : "\n" + std::string(add.name) + ":x:";
            EXPECT_TRUE(contains(add.share ? smb_conf() : group(), added)) << "a name no line holds is added";
        }
    }
    // The kept lines survive every case unchanged.
    EXPECT_TRUE(contains(group(), "\nodd:x:abc:bob\n")) << group();
    EXPECT_TRUE(contains(smb_conf(), "\n[away]\n\tpath=volume1/away\n")) << smb_conf();
}

TEST_F(UserOpsWriteTest, GroupMembersAndTheMailGroup) {
    KLIBSzList *list = PslKLIBSzListAlloc(512);
    // "staff" finds Staff ignoring case; its two members are counted without the "nobody" framing.
    ASSERT_EQ(0, KESTGroupListMember("staff", &list));
    EXPECT_EQ(2, list->nItem);
    KLIBSzListReset(list);
    // The users group, looked up ignoring case, lists all four local users although its own member
    // field is empty.
    ASSERT_EQ(0, KESTGroupListMember("USERS", &list));
    EXPECT_EQ(4, list->nItem) << "every local user";
    EXPECT_EQ(-1, KESTGroupListMember("nosuch", &list));
    EXPECT_EQ(ERR_KEST_GROUP_NOT_FOUND, KLIBErrGet());
    KLIBSzListFree(list);

    // Adding with no old name appends to the smmsp member list.
    ASSERT_EQ(0, KESTSmmspGroupSet(nullptr, "bob", KEST_SMMSP_OP_ADD));
    EXPECT_TRUE(contains(group(), "smmsp:x:25:admin,bob\n")) << group();
    // The old name "BOB" matches bob ignoring case and is replaced by Alice in place.
    ASSERT_EQ(0, KESTSmmspGroupSet("BOB", "Alice", KEST_SMMSP_OP_RENAME));
    EXPECT_TRUE(contains(group(), "smmsp:x:25:admin,Alice\n")) << group();
    ASSERT_EQ(0, KESTSmmspGroupSet("admin", nullptr, KEST_SMMSP_OP_DELETE));
    EXPECT_TRUE(contains(group(), "smmsp:x:25:Alice\n")) << group();
    // An add with no new name fails with ERR_KLIB_BAD_PARAMETER.
    EXPECT_EQ(-1, KESTSmmspGroupSet(nullptr, nullptr, KEST_SMMSP_OP_ADD));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

TEST_F(UserOpsWriteTest, NetworkBackupAccountsFollowTheirUsers) {
    write_file(SZF_RSYNCD_CONF, "uid = root\nauth users = root\nsecrets file = /etc/rsyncd.secrets\n");
    write_file(SZF_RSYNCD_SECRETS, "root:tbold|b2xk\n");
    // admin's password unchanged: the stored secret is kept.
    auto admin = update_of("admin", "admin");
    auto rsync = record("rsync", "rsyncpw", -1);
    const char *old_names[] = {"admin", nullptr};
    KESTUSER *users[] = {admin.get(), rsync.get()};
    // The new user rsync is added to auth users, to the secrets file after the kept line, and to
    // the smmsp group.
    ASSERT_EQ(0, KESTUserSetBatch(old_names, users, 2));
    EXPECT_EQ("uid = root\nauth users = root,rsync\nsecrets file = /etc/rsyncd.secrets\n",
              read_file(SZF_RSYNCD_CONF));
    const std::string secrets = read_file(SZF_RSYNCD_SECRETS);
    EXPECT_EQ(0u, secrets.find("root:tbold|b2xk\nrsync:tb")) << secrets;
    EXPECT_TRUE(contains(group(), "smmsp:x:25:admin,rsync\n")) << group();
    // No captured log line may carry the new user's password text.
    for (const auto &entry : kest::log::captured()) EXPECT_FALSE(contains(entry.text, "rsyncpw")) << entry.text;
}

}  // namespace

namespace {

TEST_F(UserOpsWriteTest, DomainUsersNamedInWriteListsAreListedOnce) {
    join_domain();
    write_file(kSmbConf, read_file(kSmbConf) +
                             "[projects]\n\tpath=/volume1/projects\n\twrite list=nobody,CORP\\carol,bob,nobody\n"
                             "\tguest ok=no\n\twriteable=no\n"
                             "[more]\n\tpath=/volume1/more\n\twrite list=nobody,CORP\\carol,nobody\n"
                             "\tguest ok=no\n\twriteable=no\n");
    KLIBSzList *list = PslKLIBSzListAlloc(512);
    // CORP\carol appears in two write lists but is reported once.
    ASSERT_EQ(1, KESTUserPushDUserUsed(&list));
    ASSERT_EQ(1, list->nItem);
    EXPECT_STREQ("CORP\\carol", KLIBSzListGet(list, 0));
    KLIBSzListReset(list);
    // Domain users named in shares together with the four local users give 5, with the domain user
    // listed first.
    ASSERT_EQ(5, KESTUserEnum(&list, KEST_USER_ENUM_DOMAIN_USED | KEST_USER_ENUM_LOCAL));
    EXPECT_STREQ("CORP\\carol", KLIBSzListGet(list, 0));
    KLIBSzListFree(list);
}

}  // namespace
