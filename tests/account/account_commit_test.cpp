// The account files across writers that die, outside edits and leftovers.
#include <kest/account.h>
#include <kest/error.h>
#include <kest/user.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "account_peers.hpp"
#include "file/file_test_util.hpp"
#include "common/appliance.hpp"
#include "user_db_fixture.hpp"

using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::UserDbTest;
using kest::testing::UserPtr;
using kest::testing::write_file;

namespace {

// The Samba password file. The commit records below name it together with shadow, passwd and
// kestuser.conf as the files a dump renames into place.
constexpr const char *kSmbPasswd = "/usr/kest/etc/private/smbpasswd";
// The commit record. In these tests it is a header line, then one tab-separated temporary and
// target pair per line, then a closing "end" line.
constexpr const char *kIntent = "/etc/.kestuser.commit";

// Reports only success and leaves KLIBErrGet as the lookup set it, so a test can check the cause
// of a failed lookup right after.
bool has_user(const char *name) {
    KESTUSER *user = nullptr;
    int result = KESTUserGet(name, &user);
    KESTUserFree(user);
    return result == 0;
}

// A process id that no process has any more.
pid_t dead_pid() {
    // The child exits at once and waitpid reaps it, so the returned pid names no running process.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Replaces `path` by a file with `text` (a new inode) and gives it exactly
// the modification time `like` had.
void replace_keeping_time(const char *path, const std::string &text, const struct stat &like) {
    // The time is set on the temporary before the rename, so the final path never shows any other
    // modification time.
    const std::string temp = std::string(path) + ".new";
    write_file(temp, text);
    const struct timespec times[2] = {like.st_atim, like.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, temp.c_str(), times, 0));
    ASSERT_EQ(0, ::rename(temp.c_str(), path));
}

// Builds on UserDbTest's account set, which includes bob. Each helper returns the current content
// of one account file with carol (uid 1031) appended, without writing it.
class AccountCommitTest : public UserDbTest {
protected:
    // One more user in every text file, as a finished dump leaves him.
    std::string passwd_with_carol() { return read_file("/etc/passwd") + "carol:x:1031:100::/var/services/homes/carol:/bin/csh\n"; }
    // The shadow line carries a hash whose text starts with $1$cc$, the prefix the completed-dump
    // test checks.
    std::string shadow_with_carol() { return read_file("/etc/shadow") + "carol:" + kest::testing::md5_hash("c", "cc") + ":19000:0:99999:7:::\n"; }
    std::string smb_with_carol() {
        return read_file(kSmbPasswd) + "carol:1031:" + std::string(32, 'E') + ":" + std::string(32, 'F') +
               ":[U          ]:LCT-00000001:\n";
    }
};

// Renaming bob to beb keeps every line's length, so size and modification time match the old file.
// Only the inode differs, and the lookup must still notice it.
TEST_F(AccountCommitTest, AnOutsideEditIsSeenEvenWithTheSameTimeAndSize) {
    ASSERT_TRUE(has_user("bob"));
    struct stat before = kest::testing::status_of("/etc/passwd");
    // Same length, same modification time to the nanosecond: only the file
    // itself is another one.
    std::string passwd = read_file("/etc/passwd");
    passwd.replace(passwd.find("\nbob:"), 5, "\nbeb:");
    std::string shadow = read_file("/etc/shadow");
    shadow.replace(shadow.find("\nbob:"), 5, "\nbeb:");
    // Both passwd and shadow are renamed to beb, so the two files keep naming the same users.
    replace_keeping_time("/etc/shadow", shadow, kest::testing::status_of("/etc/shadow"));
    replace_keeping_time("/etc/passwd", passwd, before);
    EXPECT_TRUE(has_user("beb"));
    EXPECT_FALSE(has_user("bob"));
    // The error comes from the failed lookup of bob inside has_user.
    EXPECT_EQ(ERR_KLIB_USER_NOT_FOUND, KLIBErrGet());
}

TEST_F(AccountCommitTest, AnEditInTheSameSecondIsSeen) {
    ASSERT_TRUE(has_user("bob"));
    struct stat before = kest::testing::status_of("/etc/passwd");
    write_file("/etc/shadow", shadow_with_carol());
    write_file("/etc/passwd", passwd_with_carol());
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Only the nanosecond part of passwd's time changes, since the second is kept; the file has
    // also gained carol's line.
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, "/etc/passwd", times, 0));
    EXPECT_TRUE(has_user("carol"));
}

// The writer reaches the record files only. The text files never get zed, so lookups and the next
// dump must both ignore him.
TEST_F(AccountCommitTest, RecordsThatNeverReachedTheTextFilesAreNotWrittenLater) {
    // A writer killed after changing the record files, before its dump.
    db = KESTUserDBOpen();
    ASSERT_NE(nullptr, db);
    KESTUSER *zed = nullptr;
    ASSERT_EQ(0, KESTUserAlloc(&zed, "zed", "pw", 1040, 100, "", nullptr, nullptr, 0, "", 0));
    UserPtr holder(zed, KESTUserFree);
    ASSERT_EQ(0, KESTUserDBSet(db, nullptr, 0, zed));
    ASSERT_EQ(0, KESTUserDBClose(db));
    db = nullptr;

    EXPECT_FALSE(has_user("zed")) << "the text files are the truth";
    // The next change writes the files from what they held.
    auto bob = UserPtr(nullptr, KESTUserFree);
    KESTUSER *stored = nullptr;
    ASSERT_EQ(0, KESTUserGet("bob", &stored));
    bob.reset(stored);
    // Setting bob unchanged still makes a write, and the dump of that write must start from the
    // text files, not from the records.
    ASSERT_EQ(0, KESTUserSet("bob", bob.get()));
    EXPECT_EQ(std::string::npos, read_file("/etc/passwd").find("zed")) << read_file("/etc/passwd");
    kest::testing::expect_account_files_valid();
}

TEST_F(AccountCommitTest, ADumpCutShortAfterItsRecordIsCompletedByTheNextReader) {
    ASSERT_TRUE(has_user("bob"));
    // The passwd and kestuser.conf temporaries exist, while the smbpasswd and shadow temporaries
    // named in the record do not: those two renames had already happened when the writer died.
    const std::string passwd_temp = "/etc/passwd.4242.AbCdEf";
    const std::string kest_temp = "/etc/kestuser.conf.4242.GhIjKl";
    // Killed after smbpasswd and shadow were renamed, before passwd.
    write_file(passwd_temp, passwd_with_carol());
    write_file(kest_temp, read_file("/etc/kestuser.conf") + "carol:0:\n");
    write_file(kSmbPasswd, smb_with_carol());
    write_file("/etc/shadow", shadow_with_carol());
    // The record ends with "end", so it is complete, and the next reader must finish the renames
    // it lists.
    write_file(kIntent, "kest account commit 1\n"
                        "/usr/kest/etc/private/smbpasswd.4242.MnOpQr\t/usr/kest/etc/private/smbpasswd\n"
                        "/etc/shadow.4242.StUvWx\t/etc/shadow\n" +
                            passwd_temp + "\t/etc/passwd\n" + kest_temp + "\t/etc/kestuser.conf\nend\n");
    KESTUSER *carol = nullptr;
    // The lookup of carol must itself complete the commit, since she is in passwd only once the
    // temporary has been renamed in.
    ASSERT_EQ(0, KESTUserGet("carol", &carol)) << std::hex << KLIBErrGet();
    EXPECT_EQ(1031, carol->uid);
    EXPECT_EQ(0u, std::string(carol->szPasswd).rfind("$1$cc$", 0)) << "her shadow line is there";
    KESTUserFree(carol);
    // After completing the commit, the reader removes the record and leaves no passwd temporary
    // behind.
    EXPECT_FALSE(file_exists(kIntent));
    EXPECT_FALSE(file_exists(passwd_temp));
    EXPECT_NE(std::string::npos, read_file("/etc/kestuser.conf").find("\ncarol:0:\n"));
    kest::testing::expect_account_files_valid();
}

TEST_F(AccountCommitTest, AnUnfinishedRecordChangesNothing) {
    ASSERT_TRUE(has_user("bob"));
    const std::string before = read_file("/etc/passwd");
    // The temporary is named after a pid that no process has.
    const std::string temp = "/etc/passwd." + std::to_string(dead_pid()) + ".AbCdEf";
    write_file(temp, passwd_with_carol());
    // Killed while writing the record: no rename had begun.
    write_file(kIntent, "kest account commit 1\n" + temp + "\t/etc/passwd\n");
    EXPECT_FALSE(has_user("carol"));
    EXPECT_EQ(before, read_file("/etc/passwd"));
    EXPECT_FALSE(file_exists(kIntent));
    // A record naming a file that is no account file is never followed.
    write_file("/etc/hosts.4242.AbCdEf", "x\n");
    // This record is complete, but its target is not an account file. Bob stays, and the temporary
    // is neither renamed nor removed.
    write_file(kIntent, "kest account commit 1\n/etc/hosts.4242.AbCdEf\t/etc/hosts\nend\n");
    EXPECT_TRUE(has_user("bob"));
    EXPECT_TRUE(file_exists("/etc/hosts.4242.AbCdEf"));
}

TEST_F(AccountCommitTest, LeftoversOfDeadWritersAndRebuildsGoAtTheNextWrite) {
    ASSERT_TRUE(has_user("bob"));
    const std::string dead = std::to_string(dead_pid());
    // The test process's parent runs for the whole test, so a temporary carrying its pid belongs
    // to a live process.
    const std::string live = std::to_string(::getppid());
    // Two text-file temporaries and a record-file temporary with the dead pid, and one record-file
    // temporary with no pid in its name.
    const std::string leftovers[] = {"/etc/passwd." + dead + ".AbCdEf", std::string(kSmbPasswd) + "." + dead + ".ZzZzZz",
                                     "/tmp/.db.user.tmp." + dead + ".name.0844", "/tmp/.db.user.tmp.shadow.0844"};
    for (const auto &path : leftovers) write_file(path, "half\n");
    const std::string running = "/etc/shadow." + live + ".QqQqQq";
    write_file(running, "being written\n");

    KESTUSER *stored = nullptr;
    ASSERT_EQ(0, KESTUserGet("bob", &stored));
    UserPtr bob(stored, KESTUserFree);
    // A read alone must leave every leftover in place; only the write below removes them.
    for (const auto &path : leftovers) EXPECT_TRUE(file_exists(path)) << "a reader leaves " << path;
    ASSERT_EQ(0, KESTUserSet("bob", bob.get()));
    for (const auto &path : leftovers) EXPECT_FALSE(file_exists(path)) << path;
    EXPECT_TRUE(file_exists(running)) << "a live process's rewrite stays";
}

TEST_F(AccountCommitTest, AnAdditionClashingWithAKeptLineChangesNothing) {
    // Eve differs from eve only in case. Adding eve must fail with ERR_KLIB_USER_EXISTS and leave
    // passwd exactly as it was.
    write_file("/etc/passwd", read_file("/etc/passwd") + "Eve:x:abc:100::/home/eve:/bin/sh\n");
    const std::string before = read_file("/etc/passwd");
    KESTUSER *eve = nullptr;
    ASSERT_EQ(0, KESTUserAlloc(&eve, "eve", "pw", -1, 100, "", nullptr, nullptr, 0, "", 0));
    UserPtr holder(eve, KESTUserFree);
    EXPECT_EQ(-1, KESTUserSet(nullptr, eve));
    EXPECT_EQ(ERR_KLIB_USER_EXISTS, KLIBErrGet());
    EXPECT_EQ(before, read_file("/etc/passwd"));
    EXPECT_TRUE(has_user("bob")) << "the other accounts stand";
}

}  // namespace

namespace {

// Lets the files settle, then looks up once, so that the next look-ups
// find the set kept open.
void settle_and_keep_open(const char *name) {
    ::usleep(150000);
    ASSERT_TRUE(has_user(name));
    ASSERT_TRUE(has_user(name));
}

}  // namespace

// Every change here is made while earlier look-ups keep a set open, so the kept set itself must
// notice each change, not only a freshly opened one.
TEST_F(AccountCommitTest, LookUpsOfAKeptOpenSetSeeEveryChange) {
    ASSERT_TRUE(has_user("bob"));
    settle_and_keep_open("bob");

    // Another file with the same time to the nanosecond and the same size.
    std::string passwd = read_file("/etc/passwd");
    std::string shadow = read_file("/etc/shadow");
    passwd.replace(passwd.find("\nbob:"), 5, "\nbeb:");
    shadow.replace(shadow.find("\nbob:"), 5, "\nbeb:");
    replace_keeping_time("/etc/shadow", shadow, kest::testing::status_of("/etc/shadow"));
    replace_keeping_time("/etc/passwd", passwd, kest::testing::status_of("/etc/passwd"));
    EXPECT_TRUE(has_user("beb"));
    EXPECT_FALSE(has_user("bob"));

    // The same file rewritten in place, its time and size put back.
    settle_and_keep_open("beb");
    struct stat before = kest::testing::status_of("/etc/passwd");
    passwd.replace(passwd.find("\nbeb:"), 5, "\nbub:");
    shadow.replace(shadow.find("\nbeb:"), 5, "\nbub:");
    write_file("/etc/shadow", shadow);
    {
        // pwrite at offset 0 with the same length keeps the inode, and futimens restores both old
        // times, so only the content shows the change.
        int fd = ::open("/etc/passwd", O_WRONLY | O_CLOEXEC);
        ASSERT_LE(0, fd);
        ASSERT_EQ(static_cast<ssize_t>(passwd.size()), ::pwrite(fd, passwd.data(), passwd.size(), 0));
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(0, ::futimens(fd, times));
        ::close(fd);
    }
    EXPECT_EQ(before.st_ino, kest::testing::status_of("/etc/passwd").st_ino);
    EXPECT_TRUE(has_user("bub"));
    EXPECT_FALSE(has_user("beb"));

    // A child answers from its own set; the parent's stays usable.
    settle_and_keep_open("bub");
    write_file("/etc/passwd", passwd_with_carol());
    write_file("/etc/shadow", shadow_with_carol());
    // The child starts with a copy of the parent's kept set but must still find carol, who was
    // added after the set was opened, and bub.
    pid_t child = ::fork();
    if (child == 0) ::_exit(has_user("carol") && has_user("bub") ? 0 : 1);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(has_user("carol"));

    // A writer of this process, and record files removed behind the set.
    settle_and_keep_open("carol");
    KESTUSER *carol = nullptr;
    ASSERT_EQ(0, KESTUserGet("carol", &carol));
    UserPtr kept_carol(carol, KESTUserFree);
    // A write by this same process must show up in its next look-up of carol.
    carol->privilege = 7;
    ASSERT_EQ(0, KESTUserSet("carol", carol)) << std::hex << KLIBErrGet();
    KESTUSER *changed = nullptr;
    ASSERT_EQ(0, KESTUserGet("carol", &changed));
    UserPtr kept_changed(changed, KESTUserFree);
    EXPECT_EQ(7, changed->privilege);
    settle_and_keep_open("carol");
    // The record files are deleted under the kept set. Look-ups must go on answering from the text
    // files: carol is found and beb stays gone.
    for (const char *suffix : {".name.0844", ".misc.0844", ".shadow.0844", ".smb.0844", ".uid.0844"})
        ::unlink((std::string("/tmp/.db.user") + suffix).c_str());
    EXPECT_TRUE(has_user("carol"));
    EXPECT_FALSE(has_user("beb"));
}
