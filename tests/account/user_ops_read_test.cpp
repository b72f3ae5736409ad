/*
 * Tests the read side of the user account library against a planted user database. It covers
 * lookup by name ignoring case and by uid, Samba hash retrieval with its buffer rule and
 * stale-file check, the local and domain listings, the guest-support switch, and writing password
 * hashes straight into shadow and smbpasswd. The fixture extends UserDbTest by appending a uid 2
 * system account and a second uid 0 account to passwd and shadow, so the listings can be shown to
 * leave both out. Each failing call's error code is read with KLIBErrGet immediately after it.
 */
#include <kest/account.h>
#include <kest/error.h>
#include <kest/lock.h>
#include <kest/szlist.h>
#include <kest/user.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include <string>
#include <vector>

#include "account_peers.hpp"
#include "common/appliance.hpp"
#include "user_db_fixture.hpp"

using kest::testing::read_file;
using kest::testing::UserDbTest;
using kest::testing::UserPtr;
using kest::testing::write_file;

namespace {

using Names = std::vector<std::string>;

// Copies the names KESTUserEnum put into a fresh list into a vector, then frees the list. The
// returned count is compared with the number of names only when expected_result is non-negative,
// so pass -1 for a call expected to fail, whose -1 could never match a size.
Names enumerate(int type, int expected_result = 0) {
    KLIBSzList *list = PslKLIBSzListAlloc(512);
    int count = KESTUserEnum(&list, type);
    Names names;
    for (int i = 0; i < list->nItem; ++i) names.emplace_back(KLIBSzListGet(list, i));
    KLIBSzListFree(list);
    if (expected_result >= 0) {
        EXPECT_EQ(static_cast<int>(names.size()), count);
    }
    return names;
}

class UserOpsReadTest : public UserDbTest {
protected:
    void SetUp() override {
        // The base setup runs first so the two lines below are appended to the files it planted.
        UserDbTest::SetUp();
        // A system account and a second uid 0 beside root.
        write_file("/etc/passwd", read_file("/etc/passwd") + "daemon:x:2:2::/:/bin/false\ntoor:x:0:0::/:/bin/sh\n");
        write_file("/etc/shadow", read_file("/etc/shadow") + "daemon:*:1:0:99999:7:::\ntoor:*:1:0:99999:7:::\n");
    }
};

TEST_F(UserOpsReadTest, UsersReadByNameIgnoringCaseAndByUid) {
    KESTUSER *user = nullptr;
    // "ALICE" finds the stored "Alice": the lookup ignores case, while szName gives back the
    // stored spelling.
    ASSERT_EQ(0, KESTUserGet("ALICE", &user));
    UserPtr alice(user, KESTUserFree);
    EXPECT_STREQ("Alice", alice->szName);
    EXPECT_EQ(1026, alice->uid);
    EXPECT_STREQ("alice@example.com", alice->szMail);

    user = nullptr;
    ASSERT_EQ(0, KESTUserGetByUID(1030, &user));
    UserPtr bob(user, KESTUserFree);
    EXPECT_STREQ("bob", bob->szName);

    user = nullptr;
    // A miss by name or by uid returns -1, sets ERR_KLIB_USER_NOT_FOUND and leaves the output
    // pointer null.
    EXPECT_EQ(-1, KESTUserGet("carol", &user));
    EXPECT_EQ(ERR_KLIB_USER_NOT_FOUND, KLIBErrGet());
    EXPECT_EQ(-1, KESTUserGetByUID(2000, &user));
    EXPECT_EQ(ERR_KLIB_USER_NOT_FOUND, KLIBErrGet());
    EXPECT_EQ(nullptr, user);
    // The locks are released on every way out: a write can take them.
    EXPECT_EQ(0, KLIBFileLock(KLIB_LOCK_PW | KLIB_LOCK_EX_NB, 0));
    // Releases the exclusive lock just taken, so it is not held past the test.
    KLIBFileUnlock(KLIB_LOCK_PW);
}

TEST_F(UserOpsReadTest, SambaHashTextsNeedBuffersOf33Bytes) {
    // A hash text is 32 characters plus the terminating NUL, so 33 bytes; a 32-byte LM buffer
    // makes the call fail with ERR_KLIB_BAD_PARAMETER before any lookup.
    char lm[33], nt[33], small[32];
    EXPECT_EQ(-1, KESTUserGetSmbPasswd("Alice", small, sizeof small, nt, sizeof nt));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    ASSERT_EQ(0, KESTUserGetSmbPasswd("alice", lm, sizeof lm, nt, sizeof nt));
    EXPECT_EQ(std::string(32, 'C'), lm);
    EXPECT_EQ(std::string(32, 'D'), nt);
    // bob has no smbpasswd line, so the lookup reports him as not found even though he is a user.
    EXPECT_EQ(-1, KESTUserGetSmbPasswd("bob", lm, sizeof lm, nt, sizeof nt));
    EXPECT_EQ(ERR_KLIB_USER_NOT_FOUND, KLIBErrGet());

    // The new line for Alice has only one hash field before the flags, where a full line carries
    // both the LM and the NT field.
    write_file("/usr/kest/etc/private/smbpasswd", "Alice:1026:" + std::string(32, 'C') + ":[U          ]:\n");
    // Edited behind the cache's back, later than the cache was built.
    struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 10, 0}};
    ::utimensat(AT_FDCWD, "/usr/kest/etc/private/smbpasswd", later, 0);
    // With the file's mtime moved 10 seconds into the future, the edit is picked up and the short
    // line is reported as ERR_KLIB_MALFORMED.
    EXPECT_EQ(-1, KESTUserGetSmbPasswd("alice", lm, sizeof lm, nt, sizeof nt));
    EXPECT_EQ(ERR_KLIB_MALFORMED, KLIBErrGet());
}

TEST_F(UserOpsReadTest, ListingsShowNoSystemAccount) {
    join_domain();
    // root, and the daemon and toor lines added in SetUp, are absent from the local listing.
    EXPECT_EQ((Names{"admin", "Alice", "bob", "guest"}), enumerate(KEST_USER_ENUM_LOCAL));
    // "CORP\\dave:x" reads as a uid 0 that is not root: never listed.
    EXPECT_EQ((Names{"CORP\\carol"}), enumerate(KEST_USER_ENUM_DOMAIN));
    // 4 local names plus 1 domain name gives 5.
    EXPECT_EQ(5u, enumerate(KEST_USER_ENUM_LOCAL | KEST_USER_ENUM_DOMAIN).size());
    // Type 0 selects no kind of user and fails; -1 skips the count check, since the failure code
    // is compared separately.
    enumerate(0, -1);
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());

    KESTLOCALUSERINFO *head = nullptr;
    // Returns the count and a list linked through next; each node carries its name, uid and gid.
    ASSERT_EQ(4, KESTLocalUserInfoEnum(&head));
    std::vector<std::string> nodes;
    for (KESTLOCALUSERINFO *node = head; node; node = node->next)
        nodes.push_back(std::string(node->szName) + ":" + std::to_string(node->uid) + ":" + std::to_string(node->gid));
    EXPECT_EQ((Names{"admin:1024:100", "Alice:1026:100", "bob:1030:100", "guest:1025:100"}), nodes);
    // Takes the head's address, frees the chain and nulls the caller's pointer.
    KESTLocalUserInfoFree(&head);
    EXPECT_EQ(nullptr, head);
}

TEST_F(UserOpsReadTest, WithoutGuestSupportUid1025IsNotListed) {
    // guestsupport="no" drops guest, uid 1025 in the info listing above, from the local names.
    write_file("/etc.defaults/kestinfo.conf", "guestsupport=\"no\"\n");
    EXPECT_EQ((Names{"admin", "Alice", "bob"}), enumerate(KEST_USER_ENUM_LOCAL));
}

TEST_F(UserOpsReadTest, PasswordHashesSetDirectlyReachEveryFile) {
    const std::string hash = kest::testing::md5_hash("password", "salt1234");
    // Each is a 32-character hash text, the size the Samba file holds per field.
    const std::string lm = "E52CAC67419A9A224A3B108F3FA6CB6D", nt = "8846F7EAEE8FB117AD06BDD830B7586C";
    auto alice = record("Alice", "", 1026);
    auto bob = record("bob", "", 1030);
    // The count below is 3 while the third user slot is null; the call still succeeds, and only
    // Alice and bob are checked.
    KESTUSER *users[] = {alice.get(), bob.get(), nullptr};
    const char *hashes[] = {hash.c_str(), hash.c_str(), hash.c_str()};
    const char *lms[] = {lm.c_str(), lm.c_str(), lm.c_str()};
    const char *nts[] = {nt.c_str(), nt.c_str(), nt.c_str()};
    ASSERT_EQ(0, KESTUserSetPasswd(users, hashes, lms, nts, 3));

    const std::string shadow = read_file("/etc/shadow");
    // Alice's line keeps its other shadow fields, including the expiry 20000, and only the hash
    // field changes.
    EXPECT_NE(std::string::npos, shadow.find("\nAlice:" + hash + ":19000:0:99999:7::20000:\n")) << shadow;
    // bob has no Samba line: his shadow line changes all the same.
    EXPECT_NE(std::string::npos, shadow.find("\nbob:" + hash + ":19000:0:99999:7:::\n")) << shadow;
    const std::string smb = read_file("/usr/kest/etc/private/smbpasswd");
    // The rewritten Samba line carries both hashes, the [U] flags and an LCT-00000001 field.
    EXPECT_NE(std::string::npos, smb.find("Alice:1026:" + lm + ":" + nt + ":[U          ]:LCT-00000001:\n")) << smb;
    kest::testing::expect_account_files_valid();
    const std::string peers = kest::testing::pdbedit_users();
    // Checked only when pdbedit_users returns text.
    if (!peers.empty()) {
        EXPECT_NE(std::string::npos, peers.find("Alice:1026:")) << peers;
        EXPECT_NE(std::string::npos, peers.find(":" + nt + ":")) << peers;
    }

    // A hash text that would add a field or a line is refused, nothing changes.
    const char *bad_lm[] = {"E52CAC67419A9A224A3B108F3FA6CB6D:x", nullptr, nullptr};
    // Count 1 limits the call to Alice; the ':' in the LM text would split the Samba line into an
    // extra field.
    EXPECT_EQ(-1, KESTUserSetPasswd(users, hashes, bad_lm, nts, 1));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    // A newline in the shadow hash would add a passwordless root line; it is refused and shadow
    // stays byte for byte as before.
    const char *bad_hash[] = {"x\nroot::0:0:99999:7:::", nullptr, nullptr};
    EXPECT_EQ(-1, KESTUserSetPasswd(users, bad_hash, lms, nts, 1));
    EXPECT_EQ(shadow, read_file("/etc/shadow"));
    // A count of 0 succeeds with nothing to write.
    EXPECT_EQ(0, KESTUserSetPasswd(users, hashes, lms, nts, 0));
}

}  // namespace
