/*
 * Tests building the user record set from the text files and reading it back. Cases cover
 * case-insensitive lookup, domain users, tolerance of bad lines, rebuilding after the text
 * changes, the uid counter and its allocation, and deletion of reserved accounts. Most tests open
 * /tmp/.db.user, which creates the five record files in kSets, then query them through
 * KESTUserDBGet, KESTUserDBCheckExists or raw KESTBDb calls. Tests that close or swap sets set db
 * to nullptr, so the fixture's TearDown closes only the set still held.
 */
#include <fcntl.h>
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/user.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"
#include "user_db_fixture.hpp"

using kest::testing::file_exists;
using kest::testing::md5_hash;
using kest::testing::read_file;
using kest::testing::UserDbTest;
using kest::testing::write_file;

namespace {

// The five record files built from the base path /tmp/.db.user; deleting them makes the next open
// create and build the set again.
constexpr const char *kSets[] = {"/tmp/.db.user.name.0844", "/tmp/.db.user.misc.0844", "/tmp/.db.user.shadow.0844",
                                 "/tmp/.db.user.smb.0844", "/tmp/.db.user.uid.0844"};

// Reads the counter stored under #CURRENT_UID as a raw four-byte int; a missing key or any other
// size gives -1. free runs even after a failed get, when value is still null.
int current_uid(KESTUSERDB *db) {
    void *value = nullptr;
    int size = 0;
    int32_t uid = -1;
    if (KESTBDbGet(db->pPWDUID, "#CURRENT_UID", 12, &value, &size) == 0 && size == 4) std::memcpy(&uid, value, 4);
    std::free(value);
    return uid;
}

TEST_F(UserDbTest, BuildsAndLooksUpIgnoringCase) {
    // 1 reports that the set was created and built rather than just opened.
    ASSERT_EQ(1, KESTUserDBOpenFile(&db, "/tmp/.db.user")) << "created and built";
    for (const char *path : kSets) EXPECT_TRUE(file_exists(path)) << path;

    auto alice = get("ALICE");
    ASSERT_TRUE(alice);
    EXPECT_STREQ("Alice", alice->szName) << "the name as stored";
    EXPECT_EQ(alice_hash, alice->szPasswd);
    EXPECT_EQ(1026, alice->uid);
    EXPECT_EQ(100, alice->gid);
    // The stored ";," turns back into a colon.
    EXPECT_STREQ("Alice:boss", alice->szGecos) << "unescaped";
    EXPECT_STREQ("/var/services/homes/Alice", alice->szHomeDir);
    EXPECT_STREQ("/bin/csh", alice->szShell);
    EXPECT_EQ(20000, alice->expire);
    EXPECT_EQ(5, alice->privilege);
    EXPECT_STREQ("alice@example.com", alice->szMail);
    EXPECT_EQ(KEST_USER_TYPE_LOCAL, alice->type);

    auto admin = get("ADMIN");
    ASSERT_TRUE(admin);
    // admin has no misc line in the seed file, yet reads privilege 31 and an empty mail.
    EXPECT_EQ(31, admin->privilege);
    EXPECT_STREQ("", admin->szMail);
    auto bob = get("BOB");
    ASSERT_TRUE(bob);
    EXPECT_EQ(0, bob->expire);
    EXPECT_EQ(0, bob->privilege);

    // Keys are taken exactly as given, so a mixed-case key finds nothing and sets the not-found
    // code.
    EXPECT_FALSE(get("Alice")) << "keys are upper-cased names";
    EXPECT_EQ(ERR_KLIB_USER_NOT_FOUND, KLIBErrGet());

    char stored[16];
    EXPECT_EQ(1, KESTUserDBCheckExists(db, "ALICE", 5, stored, sizeof stored));
    EXPECT_STREQ("Alice", stored);
    // The length may or may not count the NUL; 5 and 6 both find ALICE.
    EXPECT_EQ(1, KESTUserDBCheckExists(db, "ALICE", 6, nullptr, 0)) << "a length with the NUL counted";
    EXPECT_EQ(0, KESTUserDBCheckExists(db, "CAROL", 5, nullptr, 0));

    EXPECT_EQ(1030, current_uid(db)) << "from the index line";
    KESTUserDBClose(db);
    db = KESTUserDBOpen();
    ASSERT_NE(nullptr, db) << "opened again without a rebuild";
    EXPECT_TRUE(get("BOB"));
}

TEST_F(UserDbTest, DomainUsersOfAMemberWithSharingOn) {
    join_domain();
    ASSERT_EQ(1, KESTUserDBOpenFile(&db, "/tmp/.db.user"));
    // A domain key is the upper-cased full name, backslash included.
    auto carol = get("CORP\\CAROL");
    ASSERT_TRUE(carol);
    EXPECT_STREQ("CORP\\carol", carol->szName);
    EXPECT_EQ(-1, carol->uid);
    EXPECT_EQ(-1, carol->gid);
    EXPECT_EQ(3, carol->privilege);
    EXPECT_EQ(-1, carol->expire);
    EXPECT_STREQ("", carol->szPasswd);
    EXPECT_EQ(KEST_USER_TYPE_DOMAIN, carol->type);
    // The domain_user line CORP\dave:x:2 is stored under CORP\DAVE:X.
    EXPECT_EQ(1, KESTUserDBCheckExists(db, "CORP\\DAVE:X", 0, nullptr, 0)) << "the name ends at the last colon";
    EXPECT_EQ(0, KESTBDbDomainIsNeedToRebuild(db->pPWDName)) << "load time recorded";
    // Domain users cannot be deleted through the set.
    EXPECT_EQ(-1, KESTUserDBDelete(db, "CORP\\CAROL"));

    // Sharing off: no domain users.
    KESTUserDBClose(db);
    db = nullptr;
    // The record files are removed so the next open rebuilds with sharing off.
    for (const char *path : kSets) ::unlink(path);
    write_file("/etc/kestinfo.conf", "codepage=\"enu\"\nrunsamba=\"no\"\n");
    ASSERT_EQ(1, KESTUserDBOpenFile(&db, "/tmp/.db.user"));
    EXPECT_FALSE(get("CORP\\CAROL"));
}

// Each bad line goes after Alice's line in one file; the set is then opened and dumped. The line
// must come back unchanged after Alice, the good accounts must still load, and bob keeps his own
// passwd line.
TEST_F(UserDbTest, ABadLineCostsOnlyThatLineAndIsWrittenBackAtItsPlace) {
    const std::string long_name(600, 'n');
    struct Case {
        const char *file;
        std::string line;
    };
    const Case cases[] = {
        {"/etc/passwd", "eve:x:abc:100::/home/eve:/bin/sh"},
        {"/etc/passwd", "+::::::"},
        {"/etc/passwd", "junk:x"},
        {"/etc/passwd", "# a note of the administrator"},
        {"/etc/passwd", "BOB:x:1031:100::/var/services/homes/BOB:/bin/csh"},
        {"/etc/passwd", "corp\\eve:x:1032:100::/home/eve:/bin/sh"},
        {"/etc/passwd", long_name + ":x:1033:100::/home/n:/bin/sh"},
        {"/etc/shadow", std::string("ni\0l:*:19000:0:99999:7:::", 26)},
        {"/etc/shadow", "BOB:*:19000:0:99999:7:::"},
        {"/usr/kest/etc/private/smbpasswd", "no colon at all"},
    };
    const std::string good_passwd = read_file("/etc/passwd");
    const std::string good_shadow = read_file("/etc/shadow");
    const std::string good_smb = read_file("/usr/kest/etc/private/smbpasswd");
    for (const auto &bad : cases) {
        SCOPED_TRACE(bad.line);
        // All three files are reset each round so only one bad line is present at a time.
        write_file("/etc/passwd", good_passwd);
        write_file("/etc/shadow", good_shadow);
        write_file("/usr/kest/etc/private/smbpasswd", good_smb);
        // In the middle of its file, after Alice's line.
        std::string text = read_file(bad.file);
        // Index just past the newline that ends Alice's line, found from the "\nAlice:" that
        // starts it.
        size_t after_alice = text.find('\n', text.find("\nAlice:") + 1) + 1;
        text.insert(after_alice, bad.line + "\n");
        write_file(bad.file, text);

        db = KESTUserDBOpen();
        ASSERT_NE(nullptr, db) << "one line never disables the set";
        EXPECT_TRUE(get("BOB")) << "the other accounts stand";
        EXPECT_TRUE(get("ALICE"));
        ASSERT_EQ(0, KESTUserDBDump(db));
        KESTUserDBClose(db);
        db = nullptr;
        const std::string dumped = read_file(bad.file);
        size_t at = dumped.find(bad.line + "\n");
        ASSERT_NE(std::string::npos, at) << dumped;
        // Searching backwards from the line's position must find Alice's line before it.
        EXPECT_NE(std::string::npos, dumped.rfind("Alice:", at)) << "kept after the line it followed: " << dumped;
        EXPECT_NE(std::string::npos, read_file("/etc/passwd").find("\nbob:x:1030:")) << "bob keeps his own line";
    }
}

TEST_F(UserDbTest, TextFileEditedBehindTheCacheRebuildsOnNextOpen) {
    db = KESTUserDBOpen();
    ASSERT_NE(nullptr, db);
    // held keeps the first set open across the edits; db is cleared so TearDown leaves it to this
    // test.
    KESTBDB *held_name = db->pPWDName;
    KESTUSERDB *held = db;
    db = nullptr;

    write_file("/etc/passwd", read_file("/etc/passwd") + "frank:x:1040:100::/var/services/homes/frank:/bin/csh\n");
    write_file("/etc/shadow", read_file("/etc/shadow") + "frank:*:19000:0:99999:7:::\n");
    // Access time becomes now and the modification time five seconds ahead, so passwd is plainly
    // newer than the records built just before.
    struct timespec later[2] = {{0, UTIME_NOW}, {::time(nullptr) + 5, 0}};
    ::utimensat(AT_FDCWD, "/etc/passwd", later, 0);

    db = KESTUserDBOpen();
    ASSERT_NE(nullptr, db);
    auto frank = get("FRANK");
    ASSERT_TRUE(frank);
    EXPECT_EQ(1040, frank->uid);
    // Another holder of the replaced files reopens them on its next check.
    ASSERT_EQ(1, KESTUserDBCheckAndRebuild(&held));
    EXPECT_NE(held_name, held->pPWDName);
    EXPECT_EQ(0, KESTBDbDeprecatedGet(held->pPWDName));
    KESTUSER *user = nullptr;
    EXPECT_EQ(0, KESTUserDBGet(held, "FRANK", &user));
    KESTUserFree(user);
    KESTUserDBClose(held);
}

TEST_F(UserDbTest, OldFirmwareWithoutPrivilegeFileBuildsUntilItAppears) {
    const std::string privileges = read_file("/etc/kestuser.conf");
    ASSERT_EQ(0, ::unlink("/etc/kestuser.conf"));
    db = KESTUserDBOpen();
    // The privilege file's absence means every user reads privilege 0 and an empty mail.
    ASSERT_NE(nullptr, db) << "a missing privilege file reads as empty";
    auto alice = get("ALICE");
    ASSERT_TRUE(alice);
    EXPECT_EQ(0, alice->privilege);
    EXPECT_STREQ("", alice->szMail);
    KESTUserDBClose(db);
    db = KESTUserDBOpen();
    ASSERT_NE(nullptr, db) << "and stays fresh while the file is absent";
    KESTUserDBClose(db);

    // Once the file is back, the next open builds its privileges and mails in.
    write_file("/etc/kestuser.conf", privileges);
    db = KESTUserDBOpen();
    ASSERT_NE(nullptr, db);
    alice = get("ALICE");
    ASSERT_TRUE(alice);
    EXPECT_EQ(5, alice->privilege) << "the file that appeared is built in";
    EXPECT_STREQ("alice@example.com", alice->szMail);
}

TEST_F(UserDbTest, UidCounterAndAllocation) {
    // Without an index line: the largest uid, here above the range, so the
    // next allocation starts again at 1024.
    write_file("/etc/kestuser.conf", "bob:0:\n");
    write_file("/etc/passwd", read_file("/etc/passwd") + "big:x:3500:100::/h:/bin/sh\n");
    ASSERT_EQ(1, KESTUserDBOpenFile(&db, "/tmp/.db.user"));
    EXPECT_EQ(3500, current_uid(db));
    // The current value 3500 lies above the range, so the search starts again at 1024; 1024 to
    // 1026 are taken, giving 1027.
    EXPECT_EQ(1027, KESTUserGetFreeUid(db)) << "1024 to 1026 are taken";

    int32_t last = 3072;
    // Written as a raw four-byte int, the same form current_uid reads.
    ASSERT_EQ(0, KESTBDbSet(db->pPWDUID, "#CURRENT_UID", 12, &last, 4));
    EXPECT_EQ(1027, KESTUserGetFreeUid(db)) << "after 3072 comes 1024";
    last = 1026;
    ASSERT_EQ(0, KESTBDbSet(db->pPWDUID, "#CURRENT_UID", 12, &last, 4));
    // A counter of 1026 gives the next free uid after it, 1027; a counter of 1027 below gives
    // 1028.
    EXPECT_EQ(1027, KESTUserGetFreeUid(db));
    last = 1027;
    ASSERT_EQ(0, KESTBDbSet(db->pPWDUID, "#CURRENT_UID", 12, &last, 4));
    EXPECT_EQ(1028, KESTUserGetFreeUid(db));
    // With the counter gone, the start comes from the largest uid key.
    ASSERT_EQ(0, KESTBDbDelete(db->pPWDUID, "#CURRENT_UID", 12));
    EXPECT_EQ(1027, KESTUserGetFreeUid(db)) << "from the largest uid key, 3500, wrapped to 1024";

    // An index out of range is not used either.
    KESTUserDBClose(db);
    db = nullptr;
    for (const char *path : kSets) ::unlink(path);
    // Index 5000 is out of range, so the counter falls back to the largest uid, 3500.
    write_file("/etc/kestuser.conf", "#$_@UID__INDEX@_$5000$\n");
    ASSERT_EQ(1, KESTUserDBOpenFile(&db, "/tmp/.db.user"));
    EXPECT_EQ(3500, current_uid(db));
}

TEST_F(UserDbTest, ReservedAccountsAreNotDeleted) {
    ASSERT_EQ(1, KESTUserDBOpenFile(&db, "/tmp/.db.user"));
    EXPECT_EQ(-1, KESTUserDBDelete(db, "ADMIN"));
    EXPECT_EQ(ERR_KLIB_USER_RESERVED, KLIBErrGet());
    // Guest is reserved while guest support is on, the default here.
    EXPECT_EQ(-1, KESTUserDBDelete(db, "GUEST")) << "guest support is on";
    EXPECT_EQ(ERR_KLIB_USER_RESERVED, KLIBErrGet());
    EXPECT_EQ(-1, KESTUserDBDelete(db, "ROOT"));
    EXPECT_EQ(-1, KESTUserDBDelete(db, "NOBODY"));
    EXPECT_EQ(ERR_KLIB_USER_NOT_FOUND, KLIBErrGet());

    // A second user on bob's uid keeps its uid record when bob goes.
    ASSERT_EQ(0, KESTBDbSet(db->pPWDUID, "001030", 7, "ALIAS", 6));
    ASSERT_EQ(0, KESTUserDBDelete(db, "BOB"));
    EXPECT_FALSE(get("BOB"));
    void *value = nullptr;
    int size = 0;
    ASSERT_EQ(0, KESTBDbGet(db->pPWDUID, "001030", 7, &value, &size));
    EXPECT_STREQ("ALIAS", static_cast<char *>(value));
    std::free(value);
    // The misc key is given with its NUL counted, length 4.
    EXPECT_EQ(-1, KESTBDbGet(db->pPWDKestser, "BOB", 4, &value, &size)) << "its misc line went too";
}

TEST_F(UserDbTest, GuestIsAnOrdinaryUserWithoutGuestSupport) {
    // guestsupport off in the defaults file makes guest deletable, while admin stays reserved.
    write_file("/etc.defaults/kestinfo.conf", "guestsupport=\"no\"\n");
    ASSERT_EQ(1, KESTUserDBOpenFile(&db, "/tmp/.db.user"));
    EXPECT_EQ(0, KESTUserDBDelete(db, "GUEST"));
    EXPECT_EQ(-1, KESTUserDBDelete(db, "ADMIN"));
}

}  // namespace
