/*
 * Exercises the appliance's group record layer through its C API, against account files the
 * fixture writes. It covers lookups that ignore case, gid allocation, refusal to change system
 * groups, dumps back to /etc/group and /etc/group_desc, cursor walks by kind, and valid user
 * lists. The helpers wrap the raw calls: set_group and delete_group pass upper-cased keys whose
 * length counts the NUL, and walk rewinds the name cursor before stepping. Tests often rewrite or
 * plant files before calling KESTGroupDBOpen, so that open is the step that reads or rebuilds the
 * records. Results are checked through return codes and KLIBErrGet.
 */
#include <fcntl.h>
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <kest/user.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "account/account_fixture.hpp"
#include "common/appliance.hpp"
#include "sdk/support/raii.hpp"

using kest::UniqueMalloc;
using kest::testing::ApplianceTest;
using kest::testing::GroupDb;
using kest::testing::read_file;
using kest::testing::write_file;

namespace {

// Walks the null-terminated ppMembers array; a group with no members gives an empty vector.
std::vector<std::string> members_of(const KESTGROUP *group) {
    std::vector<std::string> names;
    for (char **member = group->ppMembers; *member; ++member) names.push_back(*member);
    return names;
}

std::string upper_of(const std::string &name) {
    std::string upper = name;
    // The cast to unsigned char keeps toupper defined for bytes above 127, so "staff" becomes
    // "STAFF" and other bytes pass through.
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Stores a group through the record layer, replacing `old_name` when given.
int set_group(KESTGROUPDB *db, const char *old_name, const char *name, int gid, std::vector<const char *> members) {
    // The allocator takes a null-terminated member array, so the terminator is appended to this
    // by-value copy and the caller's list stays as given.
    members.push_back(nullptr);
    UniqueMalloc<KESTGROUP> group;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(0, KESTGroupAlloc2(&group.ref(), name, gid, members.data()));
    // A null key with length 0 stores a new record, as the tests that create "team" rely on.
    if (!old_name) return KESTGroupDBSet(db, nullptr, 0, group.get());
    std::string old_upper = upper_of(old_name);
    // The key length counts the trailing NUL, so "staff" goes in as "STAFF" with length 6, the
    // same form the literal keys passed to KESTGroupDBCheckExists use.
    return KESTGroupDBSet(db, old_upper.c_str(), static_cast<int>(old_upper.size()) + 1, group.get());
}

int delete_group(KESTGROUPDB *db, const char *name) {
    std::string upper = upper_of(name);
    // Uses the same key form as set_group, so "crew" reaches the record renamed to "Crew".
    return KESTGroupDBDelete(db, upper.c_str(), static_cast<int>(upper.size()) + 1);
}

// Returns the names the cursor reaches, sorted so results do not depend on store order; kinds and
// all go straight to KESTGroupDBGetByCursor.
std::vector<std::string> walk(KESTGROUPDB *db, int kinds, int all) {
    std::vector<std::string> names;
    UniqueMalloc<KESTGROUP> group;
    // Puts the name cursor at the first record; each later read is preceded by a switch to NEXT.
    KESTBDbCursorSetType(db->pGRPName, KEST_BDB_CUR_FIRST);
    while (KESTGroupDBGetByCursor(db, &group.ref(), kinds, all) == 0) {
        names.push_back(group.get()->szName);
        KESTBDbCursorSetType(db->pGRPName, KEST_BDB_CUR_NEXT);
    }
    // The loop should end only by running out of records, so any other error shows up here instead
    // of passing as the end of the walk.
    EXPECT_EQ(ERR_KLIB_NO_MORE_RECORDS, KLIBErrGet());
    std::sort(names.begin(), names.end());
    return names;
}

// Moves a file's modification time, as an edit a second later would.
void touch_later(const char *path, int seconds) {
    struct stat status;
    ASSERT_EQ(0, ::stat(path, &status));
    // Access time is kept and only mtime moves; microseconds are set to 0, so seconds = 5 gives
    // the old whole-second mtime plus 5.
    struct timeval times[2] = {{status.st_atime, 0}, {status.st_mtime + seconds, 0}};
    ASSERT_EQ(0, ::utimes(path, times));
}

// Each test runs on the appliance root set up by ApplianceTest, with fresh account files; groups
// and users hold the set handles that open_sets fills.
class GroupDbTest : public ApplianceTest {
protected:
    void SetUp() override {
        ApplianceTest::SetUp();
        // Must follow the base SetUp, because every test reads the group and description files
        // written here.
        kest::testing::write_account_files();
    }

    void open_sets() {
        groups.ref() = KESTGroupDBOpen();
        users.ref() = KESTUserDBOpen();
        ASSERT_NE(nullptr, groups.get());
        ASSERT_NE(nullptr, users.get());
    }

    // KESTUserGetValidUserList2 of `text` with the open sets (without the
    // group set when `with_groups` is false); "-1" when it fails.
    std::string valid_list(const char *text, bool with_groups = true) {
        UniqueMalloc<char> list;
        int size = 0;
        // With null for the group set, a group entry such as "@Users" makes the whole call fail
        // with ERR_KLIB_MALFORMED, as ValidUserLists shows.
        if (KESTUserGetValidUserList2(text, &list.ref(), &size, with_groups ? groups.get() : nullptr, users.get()) != 0)
            return "-1";
        return list.get();
    }

    kest::testing::GroupDb groups;
    kest::testing::UserDb users;
};

// "STAFF" finds the record stored as "staff", and the fixture's unknown member, its frame and a
// second spelling of alice leave only alice.
TEST_F(GroupDbTest, BuildsCanonicalMembersAndReadsIgnoringCase) {
    UniqueMalloc<KESTGROUP> group;
    ASSERT_EQ(0, KESTGroupGet("STAFF", &group.ref()));
    EXPECT_STREQ("staff", group.get()->szName);
    EXPECT_EQ(500, group.get()->gid);
    // The unknown user, the frame and the second spelling of alice are gone.
    EXPECT_EQ((std::vector<std::string>{"alice"}), members_of(group.get()));

    EXPECT_EQ(-1, KESTGroupGet("nosuch", &group.ref()));
    EXPECT_EQ(ERR_KEST_GROUP_NOT_FOUND, KLIBErrGet());

    GroupDb db(KESTGroupDBOpen());
    ASSERT_NE(nullptr, db.get());
    char stored[32];
    // The key length includes the NUL (6 for "USERS"), and the stored spelling is copied into the
    // buffer.
    EXPECT_EQ(1, KESTGroupDBCheckExists(db.get(), "USERS", 6, stored, sizeof stored));
    EXPECT_STREQ("users", stored);
    EXPECT_EQ(0, KESTGroupDBCheckExists(db.get(), "NOSUCH", 7, stored, sizeof stored));
    EXPECT_EQ(ERR_KEST_GROUP_NOT_FOUND, KLIBErrGet());

    // The record files hold no secrets: readable by all, writable by root.
    struct stat status;
    for (const char *suffix : {".name.0844", ".id.0844", ".desc.0844"}) {
        // lstat rather than stat, so a symlink in place of a record file fails the S_ISREG check.
        ASSERT_EQ(0, ::lstat((std::string("/tmp/.db.group") + suffix).c_str(), &status)) << suffix;
        EXPECT_EQ(0644u, status.st_mode & 07777) << suffix;
        EXPECT_TRUE(S_ISREG(status.st_mode)) << suffix;
    }
}

// On the fixture data free gids start at 65536; once "team" takes it, the next call returns 65537.
TEST_F(GroupDbTest, AllocatesGidsFrom65536) {
    GroupDb db(KESTGroupDBOpen());
    ASSERT_NE(nullptr, db.get());
    int gid = KESTGroupGetFreeGid(db.get());
    EXPECT_EQ(65536, gid);
    ASSERT_EQ(0, set_group(db.get(), nullptr, "team", gid, {"alice"}));
    EXPECT_EQ(65537, KESTGroupGetFreeGid(db.get()));
}

TEST_F(GroupDbTest, SystemGroupsStayAndOnlyTheirMembersChange) {
    GroupDb db(KESTGroupDBOpen());
    ASSERT_NE(nullptr, db.get());
    // System groups cannot be deleted, renamed, or even rewritten under the same name (users, gid
    // 100), yet smmsp's members may change just below.
    EXPECT_EQ(-1, delete_group(db.get(), "users"));
    EXPECT_EQ(ERR_KEST_GROUP_SYSTEM, KLIBErrGet());
    EXPECT_EQ(-1, set_group(db.get(), "users", "users", 100, {"alice"}));
    EXPECT_EQ(ERR_KEST_GROUP_SYSTEM, KLIBErrGet());
    EXPECT_EQ(-1, set_group(db.get(), "staff", "crew", 500, {"alice"}));
    EXPECT_EQ(ERR_KEST_GROUP_SYSTEM, KLIBErrGet());

    ASSERT_EQ(0, set_group(db.get(), "smmsp", "smmsp", 25, {"admin", "bob"}));
    ASSERT_EQ(0, set_group(db.get(), nullptr, "team", 65536, {"alice"}));
    ASSERT_EQ(0, set_group(db.get(), "team", "Crew", 65536, {"bob"}));
    ASSERT_EQ(0, KESTGroupDBDump(db.get()));
    // Crew keeps the case it was renamed to, and at gid 65536 its only member bob is written
    // between two nobody entries.
    EXPECT_EQ("#$_@GID__INDEX@_$500$\n"
              "root:x:0:\n"
              "smmsp:x:25:admin,bob\n"
              "users:x:100:\n"
              "staff:x:500:alice\n"
              "Crew:x:65536:nobody,bob,nobody\n",
              read_file("/etc/group"));

    // The upper-cased key removes "Crew"; a second delete finds nothing and sets
    // ERR_KEST_GROUP_NOT_FOUND.
    EXPECT_EQ(0, delete_group(db.get(), "crew"));
    EXPECT_EQ(-1, delete_group(db.get(), "crew"));
    EXPECT_EQ(ERR_KEST_GROUP_NOT_FOUND, KLIBErrGet());
}

TEST_F(GroupDbTest, DumpFramesMembersAboveGid65535AndKeepsTheFile) {
    // Set before the open so the test can see that the replacement file keeps mode 0640.
    ASSERT_EQ(0, ::chmod("/etc/group", 0640));
    GroupDb db(KESTGroupDBOpen());
    ASSERT_NE(nullptr, db.get());
    // Worked example: ghost is unknown and dropped, and the given nobody adds no extra entry, so
    // the dump reads "nobody,alice,bob,nobody".
    ASSERT_EQ(0, set_group(db.get(), nullptr, "team", 65536, {"alice", "ghost", "bob", "nobody"}));
    ASSERT_EQ(0, set_group(db.get(), "staff", "staff", 500, {"alice", "bob"}));
    struct stat before;
    ASSERT_EQ(0, ::stat("/etc/group", &before));
    ASSERT_EQ(0, KESTGroupDBDump(db.get()));

    std::string group = read_file("/etc/group");
    EXPECT_EQ("#$_@GID__INDEX@_$500$\n"
              "root:x:0:\n"
              "smmsp:x:25:admin\n"
              "users:x:100:\n"
              "staff:x:500:alice,bob\n"
              "team:x:65536:nobody,alice,bob,nobody\n",
              group);
    // The description keeps its text after the first colon; renamed with it.
    EXPECT_EQ("users:All users\nstaff:The staff:with a colon\n", read_file("/etc/group_desc"));
    struct stat after;
    ASSERT_EQ(0, ::stat("/etc/group", &after));
    // A new inode shows the file was replaced, not rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced by a rename
    EXPECT_EQ(0640u, after.st_mode & 07777);

    // The appliance's own index line aside, the system's checker accepts it.
    write_file("/tmp/group.checked", group.substr(group.find('\n') + 1));
    // grpck -r only reads; the leading index line is cut off first because it is not a group line.
    EXPECT_EQ(0, std::system("grpck -r /tmp/group.checked > /tmp/grpck.out 2>&1")) << read_file("/tmp/grpck.out");

    // A dump leaves the set current: the next open does not rebuild.
    GroupDb again(KESTGroupDBOpen());
    ASSERT_NE(nullptr, again.get());
    // 0 means no rebuild was needed; compare the 1 returned after an outside edit in
    // OutsideEditRebuildsAndOtherHoldersReopen.
    EXPECT_EQ(0, KESTGroupDBCheckAndRebuild(&again.ref()));
}

TEST_F(GroupDbTest, IndexLineAloneMakesAnEmptyDatabase) {
    write_file("/etc/group", "#$_@GID__INDEX@_$65540$\n");
    write_file("/etc/group_desc", "");
    GroupDb db(KESTGroupDBOpen());
    ASSERT_NE(nullptr, db.get());
    // An index value of 65540 with no groups makes the next free gid 65541, and the dump writes
    // the index line back unchanged.
    EXPECT_EQ(65541, KESTGroupGetFreeGid(db.get()));
    ASSERT_EQ(0, KESTGroupDBDump(db.get()));
    EXPECT_EQ("#$_@GID__INDEX@_$65540$\n", read_file("/etc/group"));
    EXPECT_EQ("", read_file("/etc/group_desc"));

    // Without an index line and without any group there is no counter.
    kest::testing::reset_appliance_root();
    kest::testing::write_account_files();
    write_file("/etc/group", "# no groups\n");
    // With neither an index line nor a group, the open fails with ERR_KLIB_RECORD_GET.
    EXPECT_EQ(nullptr, KESTGroupDBOpen());
    EXPECT_EQ(ERR_KLIB_RECORD_GET, KLIBErrGet());
}

TEST_F(GroupDbTest, ABadLineCostsOnlyThatLineAndIsWrittenBackAtItsPlace) {
    struct Case {
        const char *file;
        const char *follows;  // the line it is planted after, and written back after
        std::string line;
    };
    // Explicit lengths keep the embedded NUL bytes in the last cases; the 600-character name is
    // far over the 15-character limit tested below.
    const Case cases[] = {
        {"/etc/group", "smmsp:", "odd:x:abc:alice"},
        {"/etc/group", "smmsp:", "+:::"},
        {"/etc/group", "smmsp:", "junk:x"},
        {"/etc/group", "smmsp:", "# a note of the administrator"},
        {"/etc/group", "staff:x:500:", "STAFF:x:501:bob"},
        {"/etc/group", "smmsp:", "corp\\eve:x:502:"},
        {"/etc/group", "smmsp:", std::string(600, 'g') + ":x:503:"},
        {"/etc/group", "smmsp:", std::string("ni\0l:x:504:", 12)},
        {"/etc/group_desc", "users:", "no colon at all"},
        {"/etc/group_desc", "staff:The", "STAFF:a second description"},
        {"/etc/group_desc", "users:", std::string("st\0ff:x", 8)},
    };
    const std::string good_group = read_file("/etc/group");
    const std::string good_desc = read_file("/etc/group_desc");
    // Each case restores both files, plants one bad line, opens, checks that staff and users still
    // read correctly, dumps, and expects the bad line back at its place.
    for (const auto &bad : cases) {
        SCOPED_TRACE(bad.line);
        write_file("/etc/group", good_group);
        write_file("/etc/group_desc", good_desc);
        std::string text = read_file(bad.file);
        // The line goes just past the end of the first line containing `follows`; for "smmsp:"
        // that is right after the smmsp line.
        size_t after = text.find('\n', text.find(bad.follows)) + 1;
        write_file(bad.file, text.insert(after, bad.line + "\n"));

        GroupDb db(KESTGroupDBOpen());
        ASSERT_NE(nullptr, db.get()) << "one line never disables the set";
        UniqueMalloc<KESTGROUP> group;
        ASSERT_EQ(0, KESTGroupGet("staff", &group.ref())) << std::hex << KLIBErrGet();
        EXPECT_STREQ("staff", group.get()->szName) << "the first spelling is the group";
        EXPECT_EQ(500, group.get()->gid);
        EXPECT_EQ(0, KESTGroupGet("users", &group.ref()));
        ASSERT_EQ(0, KESTGroupDBDump(db.get()));
        const std::string dumped = read_file(bad.file);
        size_t at = dumped.find(bad.line + "\n");
        ASSERT_NE(std::string::npos, at) << dumped;
        // rfind from the bad line's position checks that `follows` still comes before it in the
        // dump.
        EXPECT_NE(std::string::npos, dumped.rfind(bad.follows, at)) << "after the line it followed: " << dumped;
        EXPECT_NE(std::string::npos, read_file("/etc/group").find("\nstaff:x:500:alice\n")) << read_file("/etc/group");
        EXPECT_NE(std::string::npos, read_file("/etc/group_desc").find("staff:The staff:with a colon\n"));
    }
}

TEST_F(GroupDbTest, CursorWalksByKind) {
    kest::testing::join_domain("CORP\\sales:1\nCORP\\it:2\n", "");
    GroupDb db(KESTGroupDBOpen());
    ASSERT_NE(nullptr, db.get());
    ASSERT_EQ(0, set_group(db.get(), nullptr, "team", 65536, {}));
    // In these results kinds 2 yields only the domain groups, 1 only team and users, and 3 both;
    // all = 1 adds root, smmsp and staff.
    EXPECT_EQ((std::vector<std::string>{"CORP\\it", "CORP\\sales", "team", "users"}), walk(db.get(), 3, 0));
    EXPECT_EQ((std::vector<std::string>{"CORP\\it", "CORP\\sales", "root", "smmsp", "staff", "team", "users"}),
              walk(db.get(), 3, 1));
    EXPECT_EQ((std::vector<std::string>{"CORP\\it", "CORP\\sales"}), walk(db.get(), 2, 0));
    EXPECT_EQ((std::vector<std::string>{"team", "users"}), walk(db.get(), 1, 0));

    // Domain groups are never written or deleted here.
    EXPECT_EQ(-1, delete_group(db.get(), "CORP\\it"));
    ASSERT_EQ(0, KESTGroupDBDump(db.get()));
    // The failed delete left CORP\it in the set, yet the dump writes no domain group.
    EXPECT_EQ(std::string::npos, read_file("/etc/group").find("CORP"));
}

TEST_F(GroupDbTest, NamesOfUpTo15Characters) {
    GroupDb db(KESTGroupDBOpen());
    ASSERT_NE(nullptr, db.get());
    // 16 characters are refused and 15 accepted; a colon is refused too, since it separates fields
    // in a group line.
    EXPECT_EQ(-1, set_group(db.get(), nullptr, "sixteen_chars_xx", 65536, {}));
    EXPECT_EQ(ERR_KEST_GROUP_INVALID_NAME, KLIBErrGet());
    EXPECT_EQ(-1, set_group(db.get(), nullptr, "bad:name", 65536, {}));
    EXPECT_EQ(ERR_KEST_GROUP_INVALID_NAME, KLIBErrGet());
    EXPECT_EQ(0, set_group(db.get(), nullptr, "fifteen_chars_x", 65536, {}));
}

TEST_F(GroupDbTest, ValidUserLists) {
    open_sets();
    // nobody is dropped, Alice folds to the stored alice and its repeat is dropped, and @Users
    // takes the stored name users.
    EXPECT_EQ("alice,@users", valid_list("nobody,Alice,alice,@Users"));
    EXPECT_EQ("-1", valid_list("nobody,Alice,alice,@Users", false));
    EXPECT_EQ(ERR_KLIB_MALFORMED, KLIBErrGet());
    EXPECT_EQ("", valid_list(""));
    // Outside a domain, domain names are dropped.
    EXPECT_EQ("Carol", valid_list("CORP\\joe,carol,,@ghosts"));

    UniqueMalloc<char> list;
    int size = 0;
    const char *names[] = {"bob", "BOB", "ghost", "carol", "NOBODY", nullptr};
    // In the array form, BOB repeats bob, and ghost and NOBODY are dropped.
    ASSERT_EQ(0, KESTUserGetValidUserList(names, &list.ref(), &size));
    EXPECT_STREQ("bob,Carol", list.get());
}

TEST_F(GroupDbTest, StaleDomainListsAreLeftAsWritten) {
    kest::testing::join_domain("CORP\\sales:1\n", "CORP\\joe:1\n");
    open_sets();
    // Freshly loaded: unknown domain groups are dropped, known ones take the
    // stored name.
    EXPECT_EQ("@CORP\\sales", valid_list("@corp\\SALES,@CORP\\gone"));

    // Loaded too long ago: what cannot be checked now is kept as written.
    int32_t long_ago = static_cast<int32_t>(std::time(nullptr)) - 301;
    // Setting the stored time 301 seconds back in both name sets makes them count as loaded too
    // long ago for the next call.
    for (KESTBDB *names : {groups.get()->pGRPName, users.get()->pPWDName}) {
        ASSERT_EQ(0, KESTBDbSet(names, KEST_BDB_KEY_EXPIRE_TIME, KEST_BDB_KEY_EXPIRE_TIME_LEN, &long_ago,
                                sizeof long_ago));
    }
    // All three entries come back as written, including the unknown group and the unknown domain
    // user.
    EXPECT_EQ("@CORP\\gone,CORP\\nobody2,alice", valid_list("@CORP\\gone,CORP\\nobody2,alice"));
}

TEST_F(GroupDbTest, OutsideEditRebuildsAndOtherHoldersReopen) {
    GroupDb held(KESTGroupDBOpen());
    ASSERT_NE(nullptr, held.get());
    write_file("/etc/group", read_file("/etc/group") + "extra:x:600:bob\n");
    touch_later("/etc/group", 5);

    UniqueMalloc<KESTGROUP> group;
    // This lookup sees the line added outside, so the edit was picked up without reopening.
    ASSERT_EQ(0, KESTGroupGet("extra", &group.ref()));
    EXPECT_EQ((std::vector<std::string>{"bob"}), members_of(group.get()));
    // The set held across the rebuild is told to open the new files.
    EXPECT_EQ(1, KESTGroupDBCheckAndRebuild(&held.ref()));
    char stored[32];
    EXPECT_EQ(1, KESTGroupDBCheckExists(held.get(), "EXTRA", 6, stored, sizeof stored));
    EXPECT_EQ(0, KESTGroupDBCheckAndRebuild(&held.ref()));
}

TEST_F(GroupDbTest, PartialOrPlantedFilesAreBuiltAgain) {
    {
        GroupDb db(KESTGroupDBOpen());
        ASSERT_NE(nullptr, db.get());
        ASSERT_EQ(0, set_group(db.get(), nullptr, "team", 65536, {"alice"}));
        ASSERT_EQ(0, KESTGroupDBDump(db.get()));
    }
    // A lost name file must not leave the gid records to be doubled.
    ASSERT_EQ(0, ::unlink("/tmp/.db.group.name.0844"));
    // Another user's link in /tmp is never followed.
    write_file("/tmp/victim", "untouched");
    ASSERT_EQ(0, ::unlink("/tmp/.db.group.desc.0844"));
    ASSERT_EQ(0, ::symlink("/tmp/victim", "/tmp/.db.group.desc.0844"));
    GroupDb db(KESTGroupDBOpen());
    ASSERT_NE(nullptr, db.get());
    EXPECT_EQ("untouched", read_file("/tmp/victim"));
    ASSERT_EQ(0, KESTGroupDBDump(db.get()));
    std::string group = read_file("/etc/group");
    // Six lines are the index line plus root, smmsp, users, staff and team, so no gid record was
    // doubled when the set was rebuilt.
    EXPECT_EQ(6, std::count(group.begin(), group.end(), '\n')) << group;
    EXPECT_NE(std::string::npos, group.find("team:x:65536:nobody,alice,nobody\n"));
}

}  // namespace
