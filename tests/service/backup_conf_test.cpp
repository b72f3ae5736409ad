/*
 * Exercises reading and writing of the network and local backup set files, which hold bracketed
 * section headers followed by tab-indented key="value" lines. Reads go through
 * KESTBackupConfGetAll, wrapped by Sets so each array is freed with its matching type, or through
 * the generic section reader in section() to see the raw stored text. Writes go through
 * KESTNetBkpConfSetOne and KESTLocalBkpConfSetOne, which add a section when the old name is null
 * or empty and otherwise replace the section of that name. Most tests write the file content
 * themselves first and then check what the library reads or leaves behind.
 */
#include <kest/backup.h>
#include <kest/error.h>
#include <kest/file.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "common/appliance.hpp"
#include "file/file_test_util.hpp"
#include "sdk/support/log.hpp"

using kest::testing::ApplianceTest;
using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::write_file;

namespace {

// The library reads and writes these fixed paths itself, so tests write, unlink and inspect them
// directly instead of passing a path.
constexpr const char *kNet = "/etc/kestnetbkp.conf";
constexpr const char *kLocal = "/etc/kestlocalbkp.conf";

using Entries = std::map<std::string, std::string>;

// The entries of section `name` of `path` as the section reader sees them.
Entries section(const char *path, const char *name) {
    // Starts from an empty map; a negative result from the section reader fails the test, but
    // whatever was collected is still returned.
    kest::testing::TestMap map({});
    EXPECT_GE(KLIBFileGetSection(path, name, map.ref()), 0);
    Entries entries;
    // The key list is passed by address to KLIBSzHashKeyList, so the pointer freed below is the
    // one that call leaves; every value is copied into std::string before the map goes out of
    // scope.
    KLIBSzList *keys = PslKLIBSzListAlloc(512);
    KLIBSzHashKeyList(map.get(), &keys);
    for (int i = 0; i < keys->nItem; ++i) {
        const char *key = KLIBSzListGet(keys, i);
        entries[key] = SzKLIBSzHashGetValue(map.get(), key);
    }
    KLIBSzListFree(keys);
    return entries;
}

// Every set of one type, released at scope end.
template <typename Record>
class Sets {
public:
    // count_ keeps whatever GetAll returns, including -1 on failure, and the destructor hands it
    // back to FreeAll with the same type, so the type given here must match Record.
    explicit Sets(int type) : type_(type) { count_ = KESTBackupConfGetAll(&records_, type); }
    // Copying is deleted because two copies would free the same array twice.
    Sets(const Sets &) = delete;
    Sets &operator=(const Sets &) = delete;
    ~Sets() { KESTBackupConfFreeAll(records_, count_, type_); }
    int count() const { return count_; }
    Record **records() const { return records_; }
    // There is no bounds check, so callers assert count() before indexing.
    const Record &operator[](int i) const { return *records_[i]; }

private:
    int type_;
    int count_ = -1;
    Record **records_ = nullptr;
};

using NetSets = Sets<KESTNETBKPCONF>;
using LocalSets = Sets<KESTLOCALBKPCONF>;

// Points every string field at one shared static empty text, so the writer sees no null strings;
// tests then overwrite only the fields they care about. The name pointer is stored, not copied, so
// the caller's text must outlive the set. The const_cast is needed because the struct fields are
// plain char pointers.
KESTNETBKPCONF net_set(const char *name) {
    static char empty[] = "";
    KESTNETBKPCONF set{};
    set.szName = const_cast<char *>(name);
    for (char **field : {&set.szServer, &set.szServerIP, &set.szAuthUser, &set.szServerPass, &set.szLastBkpTime,
                         &set.szModule, &set.szServerPass2, &set.szBkpShares, &set.szBkpApps})
        *field = empty;
    return set;
}

class BackupConfTest : public ApplianceTest {};

// The stray line before the first header, the blank line and the unknown key are all ignored.
// Spaces around '=' are accepted and only the first '=' splits key from value, so "p=w" survives,
// and trailing spaces after "[b]" are dropped from the name.
TEST_F(BackupConfTest, ReadsNetworkSetsInFileOrder) {
    write_file(kNet,
               "stray=\"line before any set\"\n"
               "[a]\n"
               "\tbkp_server=\"nas2\"\n"
               "\tbkp_ip=\"10.0.0.2\"\n"
               "\tincrbkp=\"1\"\n"
               "\tlast_bkp_status=\"3\"\n"
               "\n"
               "\tserver_pass = \"p=w\"\n"
               "\tbkp_shares=\"music,photo\"\n"
               "\tunknown_key=\"kept\"\n"
               "[b]   \n"
               "\tssh=\"1\"\n"
               "\tblockbkp=\"x\"\n"
               "\tbkp_shares=\"first\"\n"
               "\tbkp_shares=\"second\"\n");
    NetSets sets(BACKUP_TYPE_NETBKP);
    ASSERT_EQ(2, sets.count());
    // The section count agrees with the record count here because every header has a usable name.
    EXPECT_EQ(2, KESTBackupConfSectionCount(kNet));

    const KESTNETBKPCONF &a = sets[0];
    EXPECT_STREQ("a", a.szName);
    EXPECT_STREQ("nas2", a.szServer);
    EXPECT_STREQ("10.0.0.2", a.szServerIP);
    EXPECT_EQ(1, a.iIncrBkp);
    EXPECT_EQ(3, a.iLastBkpStatus);
    EXPECT_EQ(0, a.iSsh);
    EXPECT_STREQ("p=w", a.szServerPass);
    EXPECT_STREQ("music,photo", a.szBkpShares);
    EXPECT_STREQ("", a.szBkpApps) << "an absent key reads as the empty text";
    EXPECT_STREQ("", a.szModule);

    const KESTNETBKPCONF &b = sets[1];
    EXPECT_STREQ("b", b.szName);
    EXPECT_EQ(1, b.iSsh);
    EXPECT_EQ(0, b.iBlockBkp) << "text that is not a number reads as 0";
    EXPECT_STREQ("second", b.szBkpShares) << "a later entry replaces an earlier one";
}

// Destination type text maps to 0 through 4 in the order internal, usb, esata, usbbkp, esatabkp;
// matching is case sensitive, so "USB" gives -1, as does a set with no dest_type key.
TEST_F(BackupConfTest, ReadsLocalDestinationTypes) {
    write_file(kLocal,
               "[internal]\n\tdest_type=\"internal\"\n"
               "[usb]\n\tdest_type=\"usb\"\n"
               "[esata]\n\tdest_type=\"esata\"\n"
               "[usbbkp]\n\tdest_type=\"usbbkp\"\n\tdest_share=\"usbbackup\"\n\tlast_bkp_result=\"ok\"\n"
               "[esatabkp]\n\tdest_type=\"esatabkp\"\n"
               "[other]\n\tdest_type=\"USB\"\n"
               "[none]\n\tincrbkp=\"1\"\n");
    LocalSets sets(BACKUP_TYPE_LOCALBKP);
    ASSERT_EQ(7, sets.count());
    const int expected[] = {0, 1, 2, 3, 4, -1, -1};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(expected[i], sets[i].iDestType) << sets[i].szName;
    EXPECT_STREQ("usbbackup", sets[3].szDestShare);
    EXPECT_STREQ("ok", sets[3].szLastBkpResult);
    EXPECT_STREQ("", sets[3].szLastBkpTime);
    EXPECT_EQ(1, sets[6].iIncrBkp);
}

TEST_F(BackupConfTest, NoSetsGiveZeroAndNoArray) {
    // A null content writes nothing, so the first pass reads the file as the fixture leaves it;
    // the other two passes hold no header, and the comment line shows that a bracketed word after
    // '#' starts no section.
    for (const char *content : {static_cast<const char *>(nullptr), "", "key=\"value\"\n# [not] a header\n"}) {
        if (content != nullptr) write_file(kNet, content);
        // records starts non-null, so the test sees GetAll set it to null rather than leave a
        // stale pointer behind.
        KESTNETBKPCONF *stale[1] = {};
        KESTNETBKPCONF **records = stale;
        EXPECT_EQ(0, KESTBackupConfGetAll(&records, BACKUP_TYPE_NETBKP));
        EXPECT_EQ(nullptr, records);
        EXPECT_EQ(0, KESTBackupConfSectionCount(kNet));
    }
    // Bad arguments both return -1 and set the library error code.
    EXPECT_EQ(-1, KESTBackupConfGetAll(nullptr, BACKUP_TYPE_NETBKP));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTBackupConfSectionCount(nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

// An empty name and a name of KEST_BKPSET_NAME_MAX + 1 characters are each skipped with a log
// line, while a name of exactly KEST_BKPSET_NAME_MAX is kept, so the limit is inclusive; the
// entries under a skipped header end up in no set.
TEST_F(BackupConfTest, SectionWithoutUsableNameIsSkipped) {
    const std::string long_name(KEST_BKPSET_NAME_MAX + 1, 'n');
    const std::string longest(KEST_BKPSET_NAME_MAX, 'm');
    write_file(kLocal, "[]\n\tdest_id=\"lost\"\n[" + long_name + "]\n\tdest_id=\"lost too\"\n[" + longest +
                           "]\n\tdest_id=\"1\"\n[x]y] \t\n\tdest_id=\"2\"\n");
    LocalSets sets(BACKUP_TYPE_LOCALBKP);
    ASSERT_EQ(2, sets.count());
    EXPECT_EQ(longest, sets[0].szName);
    EXPECT_STREQ("1", sets[0].szDestId);
    EXPECT_STREQ("x]y", sets[1].szName) << "the name runs from the first '[' to the last ']'";
    EXPECT_STREQ("2", sets[1].szDestId);
    EXPECT_TRUE(kest::log::captured_contains("Failed to parse section name[[]]"));
    EXPECT_TRUE(kest::log::captured_contains("Failed to parse section name[[" + long_name + "]]"));
    // The log line carries the reader's source file name; the check matches only the prefix, so it
    // does not depend on a line number.
    EXPECT_TRUE(kest::log::captured_contains("backup_conf_get_all.cpp:"));
}

// Skipped sections count for nothing: zero usable sets still give a null array, as with an empty
// file.
TEST_F(BackupConfTest, OnlySkippedSectionsGiveNoArray) {
    write_file(kNet, "[]\n\tbkp_ip=\"1\"\n");
    NetSets sets(BACKUP_TYPE_NETBKP);
    EXPECT_EQ(0, sets.count());
    EXPECT_EQ(nullptr, sets.records());
}

TEST_F(BackupConfTest, BodyLineWithoutEqualsIsSkipped) {
    write_file(kNet, "[a]\n\tjunk\n\tbkp_ip=\"1.2.3.4\"\n");
    NetSets sets(BACKUP_TYPE_NETBKP);
    ASSERT_EQ(1, sets.count());
    EXPECT_STREQ("1.2.3.4", sets[0].szServerIP);
    EXPECT_TRUE(kest::log::captured_contains("KLIBStrSepPair [junk] failed!!"));
}

// One integer round trip: the value that is set, the text the writer stores, and the value the
// reader gives back.
struct IntCase {
    int value;
    const char *stored;
    int read_back;
};

// The writer keeps only the first character of an integer's text: 12 is stored as "1" and reads
// back as 1, and -1 is stored as "-", which reads as 0 like any other non-number.
TEST_F(BackupConfTest, IntegersKeepTheirFirstCharacter) {
    const IntCase cases[] = {{0, "0", 0}, {7, "7", 7}, {9, "9", 9}, {12, "1", 1}, {-1, "-", 0}};
    for (const IntCase &c : cases) {
        ::unlink(kNet);
        // The file is removed on every pass so the add, with its null old name, never meets a
        // taken name.
        KESTNETBKPCONF set = net_set("s");
        set.iLastBkpStatus = c.value;
        ASSERT_EQ(0, KESTNetBkpConfSetOne(nullptr, &set));
        EXPECT_EQ(c.stored, section(kNet, "s")["last_bkp_status"]) << c.value;
        // Checks the raw line layout as well, not only what the section reader parses.
        EXPECT_NE(std::string::npos, read_file(kNet).find(std::string("\tlast_bkp_status=\"") + c.stored + "\"\n"));
        NetSets sets(BACKUP_TYPE_NETBKP);
        ASSERT_EQ(1, sets.count());
        EXPECT_EQ(c.read_back, sets[0].iLastBkpStatus) << c.value;
    }
}

// A null password field is written as an empty value, and all fourteen known keys are written even
// when empty, the integer ones included.
TEST_F(BackupConfTest, NewNetworkSetCreatesTheFile) {
    KESTNETBKPCONF set = net_set("daily");
    set.iSsh = 1;
    set.iServerType = 2;
    set.szServerPass = const_cast<char *>("secret");
    set.szServerPass2 = nullptr;  // written as the empty text
    ASSERT_EQ(0, KESTNetBkpConfSetOne(nullptr, &set));
    const std::string content = read_file(kNet);
    // The new file starts with a newline before the header, so a find result of 0 shows the header
    // is the first thing after that newline.
    EXPECT_EQ(0u, content.find("\n[daily]\n")) << content;
    EXPECT_EQ((Entries{{"last_bkp_status", "0"}, {"ssh", "1"}, {"blockbkp", "0"}, {"incrbkp", "0"},
                       {"server_type", "2"}, {"bkp_server", ""}, {"bkp_ip", ""}, {"bkp_auth_user", ""},
                       {"server_pass", "secret"}, {"last_bkp_time", ""}, {"bkp_module", ""}, {"server_pass2", ""},
                       {"bkp_shares", ""}, {"bkp_apps", ""}}),
              section(kNet, "daily"));
    // Every entry line is tab-indented with its value quoted.
    EXPECT_NE(std::string::npos, content.find("\tserver_pass=\"secret\"\n"));
    EXPECT_NE(std::string::npos, content.find("\tserver_pass2=\"\"\n"));
}

// Types 0 to 4 are written as their names and anything else, such as 7 or -1, as the empty text,
// which reads back as -1; the same struct is reused on every pass and only iDestType changes.
TEST_F(BackupConfTest, LocalDestinationTypeIsWrittenAsText) {
    KESTLOCALBKPCONF set{};
    set.szName = const_cast<char *>("MyBackupSet");
    set.szDestShare = const_cast<char *>("usbbackup");
    const std::pair<int, const char *> cases[] = {{0, "internal"}, {1, "usb"}, {2, "esata"}, {3, "usbbkp"},
                                                   {4, "esatabkp"}, {7, ""},       {-1, ""}};
    for (const auto &[type, text] : cases) {
        ::unlink(kLocal);
        set.iDestType = type;
        ASSERT_EQ(0, KESTLocalBkpConfSetOne(nullptr, &set));
        Entries entries = section(kLocal, "MyBackupSet");
        EXPECT_EQ(text, entries["dest_type"]) << type;
        EXPECT_EQ("", entries["dest_id"]) << "an absent string is written as the empty text";
        EXPECT_EQ("usbbackup", entries["dest_share"]);
        LocalSets sets(BACKUP_TYPE_LOCALBKP);
        ASSERT_EQ(1, sets.count());
        EXPECT_EQ(type >= 0 && type <= 4 ? type : -1, sets[0].iDestType);
    }
}

// Renaming daily to nightly rewrites that section in place. The comment and the first set before
// it and the last set after it stay byte for byte, the known keys take the new values, and the
// unknown vendor_opt is carried over, so the section has the fourteen known keys plus it, 15
// entries.
TEST_F(BackupConfTest, RewriteKeepsUnknownKeysAndOtherSets) {
    const std::string before = "# backup sets\n[first]\n\tbkp_ip=\"1\"\n";
    const std::string after = "[last]\n\tbkp_ip=\"3\"\n";
    write_file(kNet, before + "[daily]\n\tbkp_ip=\"2\"\n\tvendor_opt=\"on\"\n\tbkp_shares=\"old\"\n" + after);
    KESTNETBKPCONF set = net_set("nightly");
    set.szServerIP = const_cast<char *>("2");
    set.szBkpShares = const_cast<char *>("nightly");
    ASSERT_EQ(0, KESTNetBkpConfSetOne("daily", &set));

    const std::string content = read_file(kNet);
    EXPECT_EQ(0u, content.find(before + "[nightly]\n")) << content;
    EXPECT_NE(std::string::npos, content.find("\n" + after)) << content;
    Entries entries = section(kNet, "nightly");
    EXPECT_EQ("on", entries["vendor_opt"]);
    EXPECT_EQ("nightly", entries["bkp_shares"]);
    EXPECT_EQ(15u, entries.size());
    EXPECT_EQ(std::string::npos, content.find("[daily]"));
    // Still three sections, so the rename replaced the old section instead of adding a new one.
    EXPECT_EQ(3, KESTBackupConfSectionCount(kNet));
}

// An old name that is not in the file appends the set after the existing ones instead of failing.
TEST_F(BackupConfTest, OldNameNotInFileAddsANewSet) {
    write_file(kNet, "[a]\n\tbkp_ip=\"1\"\n");
    KESTNETBKPCONF set = net_set("b");
    ASSERT_EQ(0, KESTNetBkpConfSetOne("gone", &set));
    NetSets sets(BACKUP_TYPE_NETBKP);
    ASSERT_EQ(2, sets.count());
    EXPECT_STREQ("a", sets[0].szName);
    EXPECT_STREQ("1", sets[0].szServerIP);
    EXPECT_STREQ("b", sets[1].szName);
}

// An old name with no file at all behaves like an add and creates the file.
TEST_F(BackupConfTest, OldNameWithoutFileCreatesIt) {
    KESTNETBKPCONF set = net_set("b");
    ASSERT_EQ(0, KESTNetBkpConfSetOne("b", &set));
    EXPECT_EQ(1, KESTBackupConfSectionCount(kNet));
}

// A header with no body lines is still found by name and replaced, and the set after it is left
// untouched.
TEST_F(BackupConfTest, EmptySectionIsReplacedNotDuplicated) {
    write_file(kLocal, "[empty]\n[other]\n\tdest_id=\"9\"\n");
    KESTLOCALBKPCONF set{};
    set.szName = const_cast<char *>("empty");
    set.szDestId = const_cast<char *>("1");
    ASSERT_EQ(0, KESTLocalBkpConfSetOne("empty", &set));
    EXPECT_EQ(2, KESTBackupConfSectionCount(kLocal));
    EXPECT_EQ("1", section(kLocal, "empty")["dest_id"]);
    EXPECT_EQ("9", section(kLocal, "other")["dest_id"]);
}

// A null or an empty old name both mean add, and adding a name that is already present fails
// without changing the file.
TEST_F(BackupConfTest, NewSetWithTakenNameFails) {
    const std::string content = "[daily]\n\tbkp_ip=\"1\"\n";
    write_file(kNet, content);
    KESTNETBKPCONF set = net_set("daily");
    EXPECT_EQ(-1, KESTNetBkpConfSetOne(nullptr, &set));
    EXPECT_EQ(-1, KESTNetBkpConfSetOne("", &set));
    EXPECT_EQ(content, read_file(kNet));
    EXPECT_TRUE(kest::log::captured_contains(
        "ErrKLIBFileAddSection() failed!! szFile=[/etc/kestnetbkp.conf], section=[daily], errno=[0x"));
    EXPECT_TRUE(kest::log::captured_contains("netbkp_conf_set_one.cpp:"));
}

// A null record, an empty name and an over-long name are all rejected before any file is touched;
// the long name is refused because a header that long would be skipped on reading.
TEST_F(BackupConfTest, BadArguments) {
    EXPECT_EQ(-1, KESTNetBkpConfSetOne(nullptr, nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTLocalBkpConfSetOne("a", nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    KESTNETBKPCONF unnamed = net_set("");
    EXPECT_EQ(-1, KESTNetBkpConfSetOne(nullptr, &unnamed));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    // A name no reader could take back from the header is not written.
    const std::string too_long(KEST_BKPSET_NAME_MAX + 1, 'n');
    KESTNETBKPCONF long_named = net_set(too_long.c_str());
    EXPECT_EQ(-1, KESTNetBkpConfSetOne(nullptr, &long_named));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_FALSE(file_exists(kNet));

    // Alloc builds a record from a name and a map; a null or empty name, or a null map, gives
    // null.
    kest::testing::TestMap map({{"bkp_ip", "1"}});
    EXPECT_EQ(nullptr, KESTNetBkpConfAlloc(nullptr, map.get()));
    EXPECT_EQ(nullptr, KESTNetBkpConfAlloc("", map.get()));
    EXPECT_EQ(nullptr, KESTLocalBkpConfAlloc("a", nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

// FreeAll given an unknown type only logs and frees nothing, so the record is still readable
// afterwards; it is then freed with the right type, and a null array is accepted.
TEST_F(BackupConfTest, FreeAllRefusesAnUnknownType) {
    kest::testing::TestMap map({{"dest_id", "1"}});
    auto **records = static_cast<KESTLOCALBKPCONF **>(std::calloc(1, sizeof(KESTLOCALBKPCONF *)));
    records[0] = KESTLocalBkpConfAlloc("a", map.get());
    ASSERT_NE(nullptr, records[0]);
    EXPECT_STREQ("1", records[0]->szDestId);
    KESTBackupConfFreeAll(records, 1, 2);
    EXPECT_TRUE(kest::log::captured_contains("Failed to free backup conf struct due to bad backup type [2]!"));
    // Still whole: the right type releases it (the leak checker sees the rest).
    EXPECT_STREQ("1", records[0]->szDestId);
    KESTBackupConfFreeAll(records, 1, BACKUP_TYPE_LOCALBKP);
    KESTBackupConfFreeAll(nullptr, 1, BACKUP_TYPE_LOCALBKP);
}

}  // namespace
