/*
 * Exercises writing single users into the record files: KESTUserDBSet for new users, updates,
 * renames and refused writes. It also covers the record allocator, the passwd and shadow line
 * packers and the MD5 password helpers. The fixture opens the set at /tmp/.db.user before each
 * test. stored() reads a raw record by its upper-cased key, so assertions see the exact line in
 * the name, uid, misc, shadow and Samba files. Those lines are split into fields to check hashes
 * and dates one at a time.
 */
#include <crypt.h>
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/user.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/account/user_db.hpp"
#include "user_db_fixture.hpp"

using kest::testing::UserDbTest;

namespace {

// The well-known LM and NT hashes of "password".
const std::string kLmPassword = "E5991052A854EFB93B16FA52F622F879";
const std::string kNtPassword = "88710D362516B0F75D6E48043025A8D9";

std::string stored(KESTBDB *file, const std::string &key) {
    std::string text;
    return kest::user::get_text(file, key, text) == 0 ? text : "<none>";
}

// Copies each field into its own string.
std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> result;
    for (auto field : kest::user::split_fields(line)) result.emplace_back(field);
    return result;
}

// Rehashes the clear password using the stored hash as the salt setting; crypt_r reproduces the
// same string only for the right password, and a null return counts as no match.
bool hash_matches(const std::string &password, const std::string &hash) {
    struct crypt_data data = {};
    const char *again = ::crypt_r(password.c_str(), hash.c_str(), &data);
    return again && hash == again;
}

// Whole days since the epoch, the unit of the shadow last-change field.
std::string today() { return std::to_string(::time(nullptr) / 86400); }

class UserDbSetTest : public UserDbTest {
protected:
    void SetUp() override {
        UserDbTest::SetUp();
        // 1 here because the set is created and built from the seed files.
        ASSERT_EQ(1, KESTUserDBOpenFile(&db, "/tmp/.db.user"));
    }
};

TEST_F(UserDbSetTest, NewUserGetsHashesOfItsClearPassword) {
    auto carol = record("carol", "password", 1031);
    carol->privilege = 2;
    ASSERT_EQ(0, KESTUserDBSet(db, nullptr, 0, carol.get()));

    // The set fills in the defaults: password field x, empty gecos, a home under
    // /var/services/homes and /bin/csh.
    EXPECT_EQ("carol:x:1031:100::/var/services/homes/carol:/bin/csh", stored(db->pPWDName, "CAROL")) << "defaults";
    // The uid file maps the zero-padded uid back to the upper-cased name.
    EXPECT_EQ("CAROL", stored(db->pPWDUID, "001031"));
    EXPECT_EQ("carol:2:", stored(db->pPWDKestser, "CAROL"));
    auto shadow = fields(stored(db->pPWDShadow, "CAROL"));
    ASSERT_EQ(9u, shadow.size());
    // rfind with position 0 acts as a starts-with test.
    EXPECT_EQ(0u, shadow[1].rfind("$1$", 0));
    EXPECT_TRUE(hash_matches("password", shadow[1]));
    EXPECT_EQ(today(), shadow[2]);
    // The hash and date were checked above and are left out. The rest must read 0, 99999 and 7,
    // with the last three fields empty because record() passed expiry 0.
    EXPECT_EQ("carol::0:99999:7:::", shadow[0] + ":" + ":" + shadow[3] + ":" + shadow[4] + ":" + shadow[5] + ":::");
    auto smb = fields(stored(db->pPWDSMB, "CAROL"));
    ASSERT_EQ(7u, smb.size());
    EXPECT_EQ("1031", smb[1]);
    EXPECT_EQ(kLmPassword, smb[2]);
    EXPECT_EQ(kNtPassword, smb[3]);
    EXPECT_EQ("[U          ]", smb[4]);
    // LCT- followed by eight characters makes the 12 checked here.
    EXPECT_EQ(12u, smb[5].size());
    EXPECT_EQ(0u, smb[5].rfind("LCT-", 0));

    EXPECT_EQ(-1, KESTUserDBSet(db, nullptr, 0, carol.get())) << "a second time";
    EXPECT_EQ(ERR_KLIB_USER_EXISTS, KLIBErrGet());
    // CAROL upper-cases to the same key as carol, so it is refused with the same code.
    auto other_case = record("CAROL", "x", 1032);
    EXPECT_EQ(-1, KESTUserDBSet(db, nullptr, 0, other_case.get()));
    EXPECT_EQ(ERR_KLIB_USER_EXISTS, KLIBErrGet());
}

TEST_F(UserDbSetTest, ShadowLineWithAndWithoutExpiry) {
    auto dora = record("dora", "pw", 1032, 21000);
    ASSERT_EQ(0, KESTUserDBSet(db, nullptr, 0, dora.get()));
    auto shadow = fields(stored(db->pPWDShadow, "DORA"));
    ASSERT_EQ(9u, shadow.size());
    // The eighth field holds the expiry day, and get() reads it back into expire.
    EXPECT_EQ("21000", shadow[7]);
    auto back = get("DORA");
    ASSERT_TRUE(back);
    EXPECT_EQ(21000, back->expire);

    // Expiry -1 leaves the field empty.
    auto erin = record("erin", "pw", 1033, -1);
    ASSERT_EQ(0, KESTUserDBSet(db, nullptr, 0, erin.get()));
    EXPECT_EQ("", fields(stored(db->pPWDShadow, "ERIN"))[7]) << "no expiry";
}

TEST_F(UserDbSetTest, KeptPasswordKeepsEveryHash) {
    auto alice = get("ALICE");
    ASSERT_TRUE(alice);
    std::string smb_before = stored(db->pPWDSMB, "ALICE");
    // The key equals the record's own name, so this rewrites in place. The record from get()
    // carries the stored crypt hash, so the shadow hash and both Samba hashes stay as they were.
    ASSERT_EQ(0, KESTUserDBSet(db, "ALICE", 5, alice.get()));
    EXPECT_EQ(alice_hash, fields(stored(db->pPWDShadow, "ALICE"))[1]);
    auto smb = fields(stored(db->pPWDSMB, "ALICE"));
    EXPECT_EQ(std::string(32, 'C'), smb[2]);
    EXPECT_EQ(std::string(32, 'D'), smb[3]);
    // get() returned the unescaped gecos "Alice:boss"; storing escapes it again, a colon to ";,"
    // and a semicolon to ";;".
    EXPECT_EQ("Alice:x:1026:100:Alice;,boss:/var/services/homes/Alice:/bin/csh", stored(db->pPWDName, "ALICE"))
        << "the description escaped again";
    EXPECT_EQ("Alice:5:alice@example.com", stored(db->pPWDKestser, "ALICE"));
    EXPECT_EQ(20000, get("ALICE")->expire);
}

TEST_F(UserDbSetTest, ChangedPasswordKeepsItsSaltAndSambaHashesFollow) {
    // A clear password for an existing user; record() supplies expiry 0 and the plain text.
    auto alice = record("Alice", "password", 1026);
    ASSERT_EQ(0, KESTUserDBSet(db, "ALICE", 5, alice.get()));
    std::string hash = fields(stored(db->pPWDShadow, "ALICE"))[1];
    // The new hash reuses Alice's old salt xy.
    EXPECT_EQ(0u, hash.rfind("$1$xy$", 0)) << hash;
    EXPECT_TRUE(hash_matches("password", hash));
    auto smb = fields(stored(db->pPWDSMB, "ALICE"));
    EXPECT_EQ(kLmPassword, smb[2]);
    EXPECT_EQ(kNtPassword, smb[3]);

    // Unchanged password but no Samba line to take the hashes from: no
    // hash of the crypt text, only the mark of an unusable password.
    auto bob = get("BOB");
    ASSERT_TRUE(bob);
    ASSERT_EQ(0, KESTUserDBSet(db, "BOB", 3, bob.get()));
    EXPECT_EQ(std::string(32, 'X'), fields(stored(db->pPWDSMB, "BOB"))[3]);
}

TEST_F(UserDbSetTest, AdminIsRewrittenInPlaceButNeverRenamed) {
    auto admin = get("ADMIN");
    ASSERT_TRUE(admin);
    // Written back with its own record, admin keeps its uid record, shadow hash and Samba NT
    // field.
    ASSERT_EQ(0, KESTUserDBSet(db, "ADMIN", 5, admin.get()));
    EXPECT_EQ("ADMIN", stored(db->pPWDUID, "001024")) << "its uid record stays";
    EXPECT_EQ(admin_hash, fields(stored(db->pPWDShadow, "ADMIN"))[1]);
    EXPECT_EQ(std::string(32, 'B'), fields(stored(db->pPWDSMB, "ADMIN"))[3]);

    auto renamed = record("boss", admin->szPasswd, 1024);
    // A new name under the reserved key is refused, and neither ADMIN nor BOSS changes.
    EXPECT_EQ(-1, KESTUserDBSet(db, "ADMIN", 5, renamed.get()));
    EXPECT_EQ(ERR_KLIB_USER_RESERVED, KLIBErrGet());
    EXPECT_TRUE(get("ADMIN")) << "nothing changed";
    EXPECT_FALSE(get("BOSS"));
}

TEST_F(UserDbSetTest, RenameMovesEveryRecord) {
    auto bob = get("BOB");
    ASSERT_TRUE(bob);
    auto robert = record("Robert", bob->szPasswd, bob->uid);
    // Key BOB (length 3) names the user being replaced. After the write, BOB is gone, ROBERT is
    // found and uid 1030 points to ROBERT.
    ASSERT_EQ(0, KESTUserDBSet(db, "BOB", 3, robert.get()));
    EXPECT_FALSE(get("BOB"));
    ASSERT_TRUE(get("ROBERT"));
    EXPECT_EQ("ROBERT", stored(db->pPWDUID, "001030"));

    // Renaming onto another user's name would take over that user's records.
    auto onto = record("alice", robert->szPasswd, 1030);
    // Length 6 counts ROBERT's letters; the new name alice upper-cases to the existing key ALICE,
    // so the write is refused and Alice keeps uid 1026.
    EXPECT_EQ(-1, KESTUserDBSet(db, "ROBERT", 6, onto.get()));
    EXPECT_EQ(ERR_KLIB_USER_EXISTS, KLIBErrGet());
    EXPECT_EQ(1026, get("ALICE")->uid);
}

TEST_F(UserDbSetTest, RefusedWrites) {
    struct Case {
        const char *name;
        int code;
    };
    // The empty name, leading or trailing space, leading dash, a backslash as in domain names, a
    // colon and a newline all get the same error code.
    const Case names[] = {{"", ERR_KLIB_USER_NAME_INVALID},        {" lead", ERR_KLIB_USER_NAME_INVALID},
                          {"-dash", ERR_KLIB_USER_NAME_INVALID},   {"trail ", ERR_KLIB_USER_NAME_INVALID},
                          {"CORP\\x", ERR_KLIB_USER_NAME_INVALID}, {"a:b", ERR_KLIB_USER_NAME_INVALID},
                          {"new\nline", ERR_KLIB_USER_NAME_INVALID}};
    for (const auto &c : names) {
        SCOPED_TRACE(c.name);
        // A zeroed record with only the name set; the expected error shows the name is judged
        // before any other field.
        KESTUSER user = {};
        user.szName = const_cast<char *>(c.name);
        EXPECT_EQ(-1, KESTUserDBSet(db, nullptr, 0, &user));
        EXPECT_EQ(c.code, KLIBErrGet());
    }
    // A non-ASCII letter, an inner space, dot, underscore and dash are accepted; 64 bytes is
    // allowed and 65 is not.
    EXPECT_EQ(1, KESTUserIsValidName("J\xc3\xbcrgen o.k_-"));
    EXPECT_EQ(1, KESTUserIsValidName(std::string(64, 'a').c_str()));
    EXPECT_EQ(0, KESTUserIsValidName(std::string(65, 'a').c_str()));

    // A shell or mail holding a newline would add a line to passwd or
    // kestuser.conf.
    auto forged = record("mallory", "pw", 1040);
    // Released so KESTUserAlloc can rebuild the record through its address, then handed back to
    // the smart pointer to be freed.
    KESTUSER *raw = forged.release();
    ASSERT_EQ(0, KESTUserAlloc(&raw, "mallory", "pw", 1040, 100, "", nullptr, "/bin/sh\nroot2:x:0:0::/:/bin/sh", 0,
                               "", 0));
    forged.reset(raw);
    EXPECT_EQ(-1, KESTUserDBSet(db, nullptr, 0, forged.get()));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_FALSE(get("MALLORY"));

    auto ghost = record("ghost", "pw", 1041);
    // Replacing a key that does not exist fails instead of creating the user.
    EXPECT_EQ(-1, KESTUserDBSet(db, "NOBODY", 6, ghost.get()));
    EXPECT_EQ(ERR_KLIB_USER_NOT_FOUND, KLIBErrGet());
}

TEST_F(UserDbSetTest, PasswordThatCannotBeHashedChangesNothing) {
    ::unlink("/etc/kestinfo.conf");  // no code page for the LM hash
    auto bob = record("bob", "newpw", 1030);
    // With no code page the LM hash cannot be made, so the write fails before anything changes:
    // bob's shadow line is still the seed text.
    EXPECT_EQ(-1, KESTUserDBSet(db, "BOB", 3, bob.get()));
    ASSERT_TRUE(get("BOB")) << "still there";
    EXPECT_EQ("bob:*:19000:0:99999:7:::", stored(db->pPWDShadow, "BOB"));
}

TEST(UserRecordTest, OneAllocationRebuiltInPlace) {
    KESTUSER *user = nullptr;
    // A second call on the same pointer replaces its contents; null strings come back as empty
    // strings.
    ASSERT_EQ(0, KESTUserAlloc(&user, "a", nullptr, 1, 2, "g", nullptr, "/bin/sh", 0, nullptr, 0));
    EXPECT_STREQ("", user->szPasswd);
    EXPECT_STREQ("", user->szHomeDir);
    EXPECT_EQ(KEST_USER_TYPE_LOCAL, user->type);
    // A backslash in the name makes a domain user, and -1 for uid, gid and expiry is accepted.
    ASSERT_EQ(0, KESTUserAlloc(&user, "DOM\\someone with a long name", "pw", -1, -1, nullptr, "/h", nullptr, -1,
                               "m@x", 3));
    EXPECT_STREQ("DOM\\someone with a long name", user->szName);
    EXPECT_EQ(KEST_USER_TYPE_DOMAIN, user->type);
    EXPECT_STREQ("m@x", user->szMail);
    // The strings given take 40 bytes with their NULs: name 30, pw 3, /h 3 and m@x 4, so cbAlloc
    // covers at least the struct and those.
    EXPECT_GE(user->cbAlloc, sizeof(KESTUSER) + 40);
    EXPECT_EQ(-1, KESTUserAlloc(&user, user->szName, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0))
        << "a string from inside the record";
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    // An empty name fails. The record is still freed below, and freeing null is accepted.
    EXPECT_EQ(-1, KESTUserAlloc(&user, "", nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0));
    KESTUserFree(user);
    KESTUserFree(nullptr);
}

TEST(UserLineTest, PackAndUnpack) {
    char line[128];
    // 41 counts the 40 characters of the packed line plus its NUL.
    EXPECT_EQ(41, KESTUserDBPack("joe", 1030, 100, "a:b;c", "/home/joe", "/bin/sh", line, sizeof line));
    EXPECT_STREQ("joe:x:1030:100:a;,b;;c:/home/joe:/bin/sh", line);
    // This line needs 27 bytes with its NUL, more than the 20 given.
    EXPECT_EQ(-1, KESTUserDBPack("joe", 1030, 100, "", "/h", "/bin/sh", line, 20));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
    EXPECT_EQ(-1, KESTUserDBPack("", 1, 1, "", "", "", line, sizeof line));
    EXPECT_EQ(ERR_KLIB_USER_NAME_INVALID, KLIBErrGet());

    struct passwd pw;
    char buffer[128];
    // A domain line with -1 ids and empty fields unpacks; the -1 comes back through the unsigned
    // pw_uid.
    ASSERT_EQ(0, KESTUserDBUnpack("CORP\\x:x:-1:-1:::", &pw, buffer, sizeof buffer));
    EXPECT_EQ(-1, static_cast<int>(pw.pw_uid));
    EXPECT_STREQ("", pw.pw_shell);
    // Six fields instead of seven count as malformed, and an empty name is reported as an invalid
    // name.
    EXPECT_EQ(-1, KESTUserDBUnpack("a:x:1:2:g:h", &pw, buffer, sizeof buffer));
    EXPECT_EQ(ERR_KLIB_MALFORMED, KLIBErrGet());
    EXPECT_EQ(-1, KESTUserDBUnpack(":x:1:2:g:h:s", &pw, buffer, sizeof buffer));
    EXPECT_EQ(ERR_KLIB_USER_NAME_INVALID, KLIBErrGet());

    struct spwd sp;
    // Nine shadow fields; the empty inactive field reads as 0 and the expiry as 20000.
    ASSERT_EQ(0, KESTUserDBUnpackShadow("a:$1$x$y:19000:0:99999:7::20000:", &sp, buffer, sizeof buffer));
    EXPECT_STREQ("$1$x$y", sp.sp_pwdp);
    EXPECT_EQ(19000, sp.sp_lstchg);
    EXPECT_EQ(20000, sp.sp_expire);
    EXPECT_EQ(0, sp.sp_inact);
    // Eight fields are refused.
    EXPECT_EQ(-1, KESTUserDBUnpackShadow("a:b:1:2:3:4:5:6", &sp, buffer, sizeof buffer));
    EXPECT_EQ(ERR_KLIB_MALFORMED, KLIBErrGet());
}

TEST(UserPasswordTest, Md5HashForms) {
    // An empty salt setting asks for a new salt: $1$ plus eight salt characters puts the closing $
    // at index 11.
    std::string fresh = SzSDKIWrapMD5Encrypt("pw", "");
    ASSERT_EQ(0u, fresh.rfind("$1$", 0));
    EXPECT_EQ('$', fresh[11]) << "an eight-character salt: " << fresh;
    // Two users given the same password at the same moment: the salt is
    // random, not taken from the clock.
    std::string second = SzSDKIWrapMD5Encrypt("pw", "");
    EXPECT_NE(fresh.substr(0, 12), second.substr(0, 12)) << fresh << " " << second;
    // A full hash given as the setting keeps its salt, so the first 12 characters match.
    std::string again = SzSDKIWrapMD5Encrypt("other", fresh.c_str());
    EXPECT_EQ(fresh.substr(0, 12), again.substr(0, 12)) << "the old salt is kept";
    // A two-character salt is carried into the MD5 form.
    std::string from_des = SzSDKIWrapMD5Encrypt("pw", "ab");
    EXPECT_EQ(0u, from_des.rfind("$1$ab$", 0));
    EXPECT_EQ(1, KESTUserIsPasswdMD5Encrypt(fresh.c_str()));
    // A short salt and digest are not judged an MD5 hash, and neither is a 13-character string
    // without the prefix.
    EXPECT_EQ(0, KESTUserIsPasswdMD5Encrypt("$1$ab$short"));
    EXPECT_EQ(0, KESTUserIsPasswdMD5Encrypt("abcdefghijklm"));
    EXPECT_EQ(nullptr, SzSDKIWrapMD5Encrypt(nullptr, ""));
}

}  // namespace
