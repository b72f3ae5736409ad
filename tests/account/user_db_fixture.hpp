// Test support: a realistic set of account text files.
#pragma once

#include <crypt.h>
#include <kest/error.h>
#include <kest/user.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/appliance.hpp"

namespace kest::testing {

// The $1$ prefix selects the MD5 crypt scheme for the given salt; crypt_r with zeroed crypt_data
// keeps the call reentrant.
inline std::string md5_hash(const char *password, const char *salt) {
    struct crypt_data data = {};
    return ::crypt_r(password, (std::string("$1$") + salt).c_str(), &data);
}

using UserPtr = std::unique_ptr<KESTUSER, decltype(&KESTUserFree)>;

// root, admin 1024, guest 1025 and users above; "Alice" with a mail, an
// expiry and a colon in her description; the domain "CORP" when asked.
class UserDbTest : public ApplianceTest {
protected:
    // Reseeds every account file before each test, so each test starts from identical text. The
    // two hashes are computed here so tests can compare them with what the database returns.
    void SetUp() override {
        ApplianceTest::SetUp();
        alice_hash = md5_hash("alicepw", "xy");
        admin_hash = md5_hash("adminpw", "ab");
        write_file("/etc/passwd",
                   "root:x:0:0:root:/root:/bin/sh\n"
                   "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
                   "guest:x:1025:100:Guest:/nonexist:/bin/sh\n"
                   "Alice:x:1026:100:Alice;,boss:/var/services/homes/Alice:/bin/csh\n"
                   "bob:x:1030:100::/var/services/homes/bob:/bin/csh\n");
        // Only Alice's line carries an expiry, 20000, in the eighth field; the others leave it
        // empty.
        write_file("/etc/shadow",
                   "root:*:10933:0:99999:7:::\n"
                   "admin:" + admin_hash + ":19000:0:99999:7:::\n"
                   "guest:*:19000:0:99999:7:::\n"
                   "Alice:" + alice_hash + ":19000:0:99999:7::20000:\n"
                   "bob:*:19000:0:99999:7:::\n");
        // The first line stores the uid index, which the open tests read back as the current uid
        // counter 1030.
        write_file("/etc/kestuser.conf",
                   "#$_@UID__INDEX@_$1030$\n"
                   "# record user misc, format \"user_name:user_privilege:user_mail\"\n"
                   "Alice:5:alice@example.com\n"
                   "bob:0:\n");
        write_file("/usr/kest/etc/private/smbpasswd",
                   "admin:1024:" + std::string(32, 'A') + ":" + std::string(32, 'B') + ":[U          ]:LCT-00000001:\n"
                   "Alice:1026:" + std::string(32, 'C') + ":" + std::string(32, 'D') + ":[U          ]:LCT-00000001:\n");
        write_file("/etc/kestinfo.conf", "codepage=\"enu\"\n");
        ::chmod("/etc/shadow", 0640);
        ::chmod("/usr/kest/etc/private/smbpasswd", 0600);
    }
    void TearDown() override {
        // Closes any set a test left in db; tests that close it themselves reset db to nullptr
        // first.
        if (db) KESTUserDBClose(db);
    }

    // Turns the appliance into a domain member with sharing on. domain_user lists CORP\carol and
    // CORP\dave, the latter with extra colons in its line.
    void join_domain() {
        write_file("/usr/kest/etc/smb.conf", "[global]\nsecurity = ads\nrealm = CORP.EXAMPLE\nworkgroup = CORP\n");
        write_file("/etc/kestinfo.conf", "codepage=\"enu\"\nrunsamba=\"yes\"\n");
        write_file("/usr/kest/etc/private/domain_user", "CORP\\carol:1\nCORP\\dave:x:2\n");
    }

    // Takes the upper-cased key; on failure it returns an empty pointer and leaves KLIBErrGet for
    // the caller to inspect.
    UserPtr get(const char *upper) {
        KESTUSER *user = nullptr;
        if (KESTUserDBGet(db, upper, &user) != 0) return UserPtr(nullptr, KESTUserFree);
        return UserPtr(user, KESTUserFree);
    }

    // A new local user's record as a caller fills it.
    UserPtr record(const char *name, const char *password, int uid, int expire = 0) {
        KESTUSER *user = nullptr;
        // EXPECT rather than ASSERT lets the helper still return, so a failed allocation yields a
        // null pointer the caller must allow for.
        EXPECT_EQ(0, KESTUserAlloc(&user, name, password, uid, 100, "", nullptr, nullptr, expire, "", 0));
        return UserPtr(user, KESTUserFree);
    }

    // Owned by the fixture: TearDown closes it while it is non-null.
    KESTUSERDB *db = nullptr;
    std::string alice_hash, admin_hash;
};

}  // namespace kest::testing
