/*
 * Tests the group record: building a KESTGROUP from a name, gid and member array or from a
 * colon-separated group line, writing such a line, and checking group names. Two helpers make
 * results comparable: members_of walks the member array up to its null pointer, and group_line
 * turns the output of format_group_line into a std::string. Together the tests show the "nobody"
 * frame: lines for gids above 65535 enclose the member list in "nobody", and parsing or allocation
 * drops the exact name "nobody" wherever the tests place it.
 */
#include <kest/error.h>
#include <kest/group.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/account/account_name.hpp"
#include "sdk/account/group_line.hpp"
#include "sdk/support/raii.hpp"

using kest::UniqueMalloc;

namespace {

// Collects member names up to the null pointer that ends ppMembers; a record without members gives
// an empty vector.
std::vector<std::string> members_of(const KESTGROUP *group) {
    std::vector<std::string> names;
    for (char **member = group->ppMembers; *member; ++member) names.push_back(*member);
    return names;
}

std::string group_line(const char *name, int gid, const char *members) {
    UniqueMalloc<char> buffer;
    int size = 0;
    // The returned length counts the terminating NUL, so the string takes length - 1 bytes; on
    // failure the expectation fails and the helper returns an empty string.
    int length = kest::account::format_group_line(name, gid, members, &buffer.ref(), &size);
    EXPECT_GT(length, 0);
    return length > 0 ? std::string(buffer.get(), static_cast<size_t>(length - 1)) : "";
}

TEST(GroupRecord, AllocLeavesOutEmptyAndNobodyMembersAndKnowsDomainGroups) {
    // The empty entry is dropped as well, and the remaining names keep their order.
    const char *members[] = {"alice", "", "nobody", "bob", "Nobody", nullptr};
    UniqueMalloc<KESTGROUP> group;
    ASSERT_EQ(0, KESTGroupAlloc2(&group.ref(), "staff", 65536, members));
    EXPECT_STREQ("staff", group.get()->szName);
    EXPECT_EQ(65536, group.get()->gid);
    EXPECT_EQ(KEST_GROUP_TYPE_LOCAL, group.get()->type);
    // Only the exact "nobody" is the frame; another spelling is a name.
    EXPECT_EQ((std::vector<std::string>{"alice", "bob", "Nobody"}), members_of(group.get()));

    // Rebuilt in the same allocation, as a domain group without members.
    const char *none[] = {nullptr};
    // The backslash form of the name gives a DOMAIN group, and a gid of -1 is accepted for it.
    ASSERT_EQ(0, KESTGroupAlloc2(&group.ref(), "CORP\\sales", -1, none));
    EXPECT_EQ(KEST_GROUP_TYPE_DOMAIN, group.get()->type);
    EXPECT_TRUE(members_of(group.get()).empty());
}

TEST(GroupRecord, AllocRefusesTextsInsideTheRecordItRebuilds) {
    const char *members[] = {"alice", nullptr};
    UniqueMalloc<KESTGROUP> group;
    ASSERT_EQ(0, KESTGroupAlloc2(&group.ref(), "staff", 65536, members));
    // The name passed here points into the very record being rebuilt, which fails with
    // ERR_KLIB_BAD_PARAMETER.
    EXPECT_EQ(-1, KESTGroupAlloc2(&group.ref(), group.get()->szName, 1, members));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    const char *inner[] = {group.get()->ppMembers[0], nullptr};
    EXPECT_EQ(-1, KESTGroupAlloc2(&group.ref(), "other", 1, inner));
    EXPECT_EQ(-1, KESTGroupAlloc2(&group.ref(), nullptr, 1, members));
    // After the three refused calls the record still holds its first contents.
    EXPECT_STREQ("staff", group.get()->szName);
}

TEST(GroupRecord, UnpackNeedsFourFieldsAndAName) {
    // The "nobody" at each end of the member list is the frame and is left out when the line is
    // unpacked.
    UniqueMalloc<KESTGROUP> group(KESTGroupAlloc("Team:x:65537:nobody,carol,dave,nobody"));
    ASSERT_TRUE(group);
    EXPECT_STREQ("Team", group.get()->szName);
    EXPECT_EQ(65537, group.get()->gid);
    EXPECT_EQ((std::vector<std::string>{"carol", "dave"}), members_of(group.get()));

    UniqueMalloc<KESTGROUP> empty(KESTGroupAlloc("users:x:100:"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(members_of(empty.get()).empty());

    struct {
        const char *line;
        int code;
    } bad[] = {{"users:x:100", ERR_KLIB_MALFORMED}, {"a:x:1:b:c", ERR_KLIB_MALFORMED}, {":x:1:", ERR_KEST_GROUP_INVALID_NAME}};
    for (const auto &row : bad) {
        EXPECT_EQ(nullptr, KESTGroupAlloc(row.line)) << row.line;
        EXPECT_EQ(row.code, KLIBErrGet()) << row.line;
    }
}

TEST(GroupRecord, LineFramesMembersAboveGid65535) {
    EXPECT_EQ("staff:x:500:alice,bob", group_line("staff", 500, "alice,bob"));
    EXPECT_EQ("users:x:100:", group_line("users", 100, ""));
    // 65535 is the last gid written without the frame; from 65536 on, even an empty list is
    // enclosed in "nobody".
    EXPECT_EQ("staff:x:65535:alice", group_line("staff", 65535, "alice"));
    EXPECT_EQ("team:x:65536:nobody,alice,bob,nobody", group_line("team", 65536, "alice,bob"));
    EXPECT_EQ("team:x:70000:nobody,nobody", group_line("team", 70000, ""));
    // Compared unsigned: a negative gid is far above the system range.
    EXPECT_EQ("odd:x:-1:nobody,nobody", group_line("odd", -1, ""));
}

TEST(GroupRecord, NamesAreCountedInCharacters) {
    struct {
        const char *name;
        bool valid;
    } rows[] = {
        {"fifteen_chars_x", true},  {"sixteen_chars_xx", false}, {"\xc3\xa9quipe_\xc3\xa9t\xc3\xa9_ok", true},
        {"a b", true},              {" ab", false},              {"ab ", false},
        {"-ab", false},             {"a:b", false},              {"a,b", false},
        {"", false},                {"CORP\\g", false},          {"a\nb", false},
    };
    // The limit admits 15 characters and refuses 16; an inner space passes, while a leading or
    // trailing space, a leading dash, the line separators ':' and ',', a backslash, a newline or
    // an empty name are refused.
    for (const auto &row : rows) {
        EXPECT_EQ(row.valid, kest::account::name_is_valid(row.name, KEST_GROUP_NAME_MAX_CHARS)) << row.name;
    }
}

}  // namespace
