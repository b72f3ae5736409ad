/*
 * Tests the share database built from smb.conf: parsing its sections into share records, listing
 * shares by kind, storing, renaming and deleting records, dumping them back into smb.conf, and
 * rebuilding after an outside edit. Every test starts from ApplianceTest, then writes the account
 * files and kConf to kSmbConf, so each lookup starts from the same configuration.
 * expect_shares_as_configured compares records against kShares. It is rerun after SZ_SHARE_DB is
 * removed, which makes the next lookup read smb.conf again. The last test passes the dumped file
 * to testparm and compares its view of each share with kShares.
 */
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/share.h>
#include <kest/szlist.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "account/account_fixture.hpp"
#include "common/appliance.hpp"
#include "sdk/support/raii.hpp"

using kest::UniqueMalloc;
using kest::testing::ApplianceTest;
using kest::testing::read_file;
using kest::testing::ShareDb;
using kest::testing::write_file;

namespace {

constexpr const char *kSmbConf = "/usr/kest/etc/smb.conf";

// Each section covers a case: [global] and [printers] are no shares, [staffonly] and [homes] carry
// lists with "nobody", a second casing of a name and unlisted names, the usb and sata names set
// share kinds, [keyless] has no keys, [broken] has a line without '=', and [relative] has a path
// not starting with '/'.
const char kConf[] =
    "[global]\n"
    "\tworkgroup = WORKGROUP\n"
    "  security = user  \n"
    "[public]\n"
    "\tpath=/volume1/public\n"
    "\tcomment=\"For all\"\n"
    "\tguest ok=yes\n"
    "\twriteable=no\n"
    "[staffonly]\n"
    "\tpath = /volume1/staff\n"
    "\tinvalid users = ghost,nobody\n"
    "\twrite list = nobody,@users,nobody\n"
    "\tguest ok = no\n"
    "\twriteable = no\n"
    "\tbrowseable = no\n"
    "\tftp write only = yes\n"
    "[homes]\n"
    "\tpath=/var/services/homes\n"
    "\tread list=alice,Alice,nobody,bob,@staff\n"
    "\twrite list=Carol\n"
    "\tguest ok=no\n"
    "\twriteable=no\n"
    "[usbshare1]\n\tpath=/volumeUSB1/usbshare\n\tguest ok=yes\n\twriteable=yes\n"
    "[usbbackup]\n\tpath=/volumeUSB2/usbshare\n\tguest ok=yes\n\twriteable=yes\n"
    "[usbshareA]\n\tpath=/volume1/usbshareA\n\tguest ok=yes\n\twriteable=yes\n"
    "[satashare]\n\tpath=/volumeSATA/satashare\n\tguest ok=yes\n\twriteable=yes\n"
    "[keyless]\n"
    "\n"
    "[broken]\n\tpath=/volume1/broken\n\tnot a key\n\tguest ok=yes\n\twriteable=yes\n"
    "[relative]\n\tpath=volume1/relative\n\tguest ok=yes\n\twriteable=yes\n"
    "[printers]\n"
    "\tprintable = yes\n";

struct Expected {
    const char *name;
    const char *invalid;
    const char *write;
    const char *read;
    int type;
};

// The shares kConf defines, with their lists made canonical.
const Expected kShares[] = {
    {"public", "", "", "", KEST_SHARE_READ_ONLY},
    {"staffonly", "", "@users", "", KEST_SHARE_READ_WRITE},
    {"homes", "", "Carol", "alice,bob,@staff", KEST_SHARE_NO_ACCESS},
    {"usbshare1", "", "", "", KEST_SHARE_READ_WRITE},
    {"usbbackup", "", "", "", KEST_SHARE_READ_WRITE},
    {"usbshareA", "", "", "", KEST_SHARE_READ_WRITE},
    {"satashare", "", "", "", KEST_SHARE_READ_WRITE},
};

// Enumerates the shares of the given kinds and returns the names sorted, so tests compare them
// regardless of storage order.
std::vector<std::string> listed(int kinds) {
    UniqueMalloc<KLIBSzList> list(PslKLIBSzListAlloc(0));
    int count = KESTShareEnum(&list.ref(), kinds);
    std::vector<std::string> names;
    for (int i = 0; i < list.get()->nItem; ++i) names.push_back(KLIBSzListGet(list.get(), i));
    // The count KESTShareEnum returns must match the number of names it put in the list.
    EXPECT_EQ(static_cast<int>(names.size()), count);
    std::sort(names.begin(), names.end());
    return names;
}

// Looks each share of kShares up by name and compares its name, lists and access type; ASSERT
// leaves the helper at the first missing share, and SCOPED_TRACE names that share.
void expect_shares_as_configured() {
    UniqueMalloc<KESTSHARE> share;
    for (const Expected &expected : kShares) {
        SCOPED_TRACE(expected.name);
        ASSERT_EQ(0, KESTShareGet(expected.name, &share.ref()));
        EXPECT_STREQ(expected.name, share.get()->szName);
        EXPECT_STREQ(expected.invalid, share.get()->szInvalidUsers);
        EXPECT_STREQ(expected.write, share.get()->szWriteList);
        EXPECT_STREQ(expected.read, share.get()->szReadList);
        EXPECT_EQ(expected.type, share.get()->fType);
    }
}

class ShareDbTest : public ApplianceTest {
protected:
    // Base setup runs first, then the account files and kConf are written, so every test begins
    // from this same smb.conf.
    void SetUp() override {
        ApplianceTest::SetUp();
        kest::testing::write_account_files();
        write_file(kSmbConf, kConf);
    }
};

TEST_F(ShareDbTest, BuildsSharesWithCanonicalListsAndAccessTypes) {
    expect_shares_as_configured();
    UniqueMalloc<KESTSHARE> share;
    // Lookup ignores case: "PUBLIC" finds [public], and the comment comes back without its quotes.
    ASSERT_EQ(0, KESTShareGet("PUBLIC", &share.ref()));
    EXPECT_STREQ("For all", share.get()->szComment);
    EXPECT_STREQ("/volume1/public", share.get()->szPath);
    // [public] sets neither browseable nor ftp write only; they come back as 1 and 0.
    EXPECT_EQ(1, share.get()->browseable);
    EXPECT_EQ(0, share.get()->ftpWriteOnly);
    ASSERT_EQ(0, KESTShareGet("staffonly", &share.ref()));
    EXPECT_EQ(0, share.get()->browseable);
    EXPECT_EQ(1, share.get()->ftpWriteOnly);

    // Without keys or with a relative path a section is no share; a line
    // that is no key costs only that line.
    ASSERT_EQ(0, KESTShareGet("broken", &share.ref()));
    EXPECT_STREQ("/volume1/broken", share.get()->szPath);
    // Each fails with ERR_KEST_SHARE_NOT_FOUND; [global] and [printers] are reserved sections, not
    // shares.
    for (const char *name : {"keyless", "relative", "global", "printers"}) {
        EXPECT_EQ(-1, KESTShareGet(name, &share.ref())) << name;
        EXPECT_EQ(ERR_KEST_SHARE_NOT_FOUND, KLIBErrGet()) << name;
    }

    // [global] is kept as its lines, trimmed, under "#GLOBAL".
    ShareDb db(KESTShareDBOpen());
    ASSERT_NE(nullptr, db.get());
    void *value = nullptr;
    int size = 0;
    // The key length 8 is the seven characters of "#GLOBAL" plus its NUL.
    ASSERT_EQ(0, KESTBDbGet(db.get()->pBDb, "#GLOBAL", 8, &value, &size));
    UniqueMalloc<KLIBSzList> lines(KESTListDBUnpack(value, size));
    std::free(value);
    ASSERT_TRUE(lines);
    // First the section name without brackets, then its two lines with the blanks at both ends
    // removed.
    ASSERT_EQ(3, lines.get()->nItem);
    EXPECT_STREQ("global", KLIBSzListGet(lines.get(), 0));
    EXPECT_STREQ("workgroup = WORKGROUP", KLIBSzListGet(lines.get(), 1));
    EXPECT_STREQ("security = user", KLIBSzListGet(lines.get(), 2));
}

TEST_F(ShareDbTest, ListsSharesByKind) {
    EXPECT_EQ((std::vector<std::string>{"usbbackup", "usbshare1"}), listed(KEST_SHARE_KIND_USB));
    EXPECT_EQ((std::vector<std::string>{"satashare"}), listed(KEST_SHARE_KIND_SATA));
    EXPECT_EQ((std::vector<std::string>{"broken", "homes", "public", "staffonly", "usbshareA"}),
              listed(KEST_SHARE_KIND_NORMAL));
    // 7 yields eight names, which is the three lists above together; kinds 0 and 8 are refused
    // with -1.
    EXPECT_EQ(8u, listed(7).size());
    UniqueMalloc<KLIBSzList> list(PslKLIBSzListAlloc(0));
    EXPECT_EQ(-1, KESTShareEnum(&list.ref(), 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTShareEnum(&list.ref(), 8));
}

TEST_F(ShareDbTest, StoresRenamesAndDeletes) {
    ShareDb db(KESTShareDBOpen());
    ASSERT_NE(nullptr, db.get());
    KESTSHARE docs{};
    docs.szName = const_cast<char *>("Docs");
    docs.szPath = const_cast<char *>("/volume1/docs");
    docs.szWriteList = const_cast<char *>("alice");
    docs.fType = KEST_SHARE_READ_WRITE;
    // A null old name inserts the record; inserting the same name a second time fails with
    // ERR_KEST_SHARE_EXISTS.
    ASSERT_EQ(0, KESTShareDBSet(db.get(), nullptr, &docs));
    EXPECT_EQ(-1, KESTShareDBSet(db.get(), nullptr, &docs));
    EXPECT_EQ(ERR_KEST_SHARE_EXISTS, KLIBErrGet());

    docs.szName = const_cast<char *>("Papers");
    // The old name "DOCS" matches the "Docs" record regardless of case; the renamed record keeps
    // the casing "Papers" and its other fields.
    ASSERT_EQ(0, KESTShareDBSet(db.get(), "DOCS", &docs));
    UniqueMalloc<KESTSHARE> share;
    EXPECT_EQ(-1, KESTShareDBGet(db.get(), "docs", &share.ref()));
    EXPECT_EQ(ERR_KEST_SHARE_NOT_FOUND, KLIBErrGet());
    ASSERT_EQ(0, KESTShareDBGet(db.get(), "papers", &share.ref()));
    EXPECT_STREQ("Papers", share.get()->szName);
    EXPECT_STREQ("alice", share.get()->szWriteList);

    EXPECT_EQ(0, KESTShareDBDelete(db.get(), "PAPERS"));
    // A second delete fails with ERR_KLIB_NOT_FOUND, whereas lookups report
    // ERR_KEST_SHARE_NOT_FOUND.
    EXPECT_EQ(-1, KESTShareDBDelete(db.get(), "PAPERS"));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());
}

TEST_F(ShareDbTest, DumpsReservedSectionsFirstThenSharesByName) {
    // The mode 0640 and the inode are recorded first, so after the dump the test can tell that the
    // file was replaced and kept its mode.
    ASSERT_EQ(0, ::chmod(kSmbConf, 0640));
    struct stat before;
    ASSERT_EQ(0, ::stat(kSmbConf, &before));
    {
        // The handle closes at the end of this scope, before smb.conf is read back.
        ShareDb db(KESTShareDBOpen());
        ASSERT_NE(nullptr, db.get());
        ASSERT_EQ(0, KESTShareDBDump(db.get()));
    }
    // Expected order: [global] and [printers] first, then the shares by name (broken, homes,
    // public, satashare, staffonly, usbbackup, usbshare1, usbshareA), with [relative] after
    // [broken] and [keyless] after [satashare], as in kConf.
    std::string conf = read_file(kSmbConf);
    std::vector<std::string> headers;
    std::istringstream lines(conf);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '[') headers.push_back(line);
    }
    // The sections that are no share stay after the section they followed.
    EXPECT_EQ((std::vector<std::string>{"[global]", "[printers]", "[broken]", "[relative]", "[homes]", "[public]",
                                        "[satashare]", "[keyless]", "[staffonly]", "[usbbackup]", "[usbshare1]",
                                        "[usbshareA]"}),
              headers);
    // The line without '=' is written back after the keys of [broken], and [relative] follows with
    // its own lines unchanged.
    EXPECT_NE(std::string::npos, conf.find("\twriteable=yes\n\tnot a key\n[relative]\n\tpath=volume1/relative\n"))
        << conf;
    // The reserved sections open the file, and their lines are now tab-indented and trimmed.
    EXPECT_EQ(0u, conf.find("[global]\n\tworkgroup = WORKGROUP\n\tsecurity = user\n[printers]\n\tprintable = yes\n"));
    // An unchanged share is written in the fixed layout: empty lists become "nobody,nobody", valid
    // users is added, and flags that were never set are written out.
    EXPECT_NE(std::string::npos, conf.find("[public]\n"
                                           "\tinvalid users=nobody,nobody\n"
                                           "\tvalid users=nobody,nobody\n"
                                           "\tcomment=\"For all\"\n"
                                           "\tpath=/volume1/public\n"
                                           "\tguest ok=yes\n"
                                           "\tbrowseable=yes\n"
                                           "\tftp write only=no\n"
                                           "\tread list=nobody,nobody\n"
                                           "\twrite list=nobody,nobody\n"
                                           "\twriteable=no\n"))
        << conf;
    // A non-empty list keeps its canonical entries between the two "nobody" frames.
    EXPECT_NE(std::string::npos, conf.find("\tread list=nobody,alice,bob,@staff,nobody\n"));
    struct stat after;
    ASSERT_EQ(0, ::stat(kSmbConf, &after));
    // A new inode means the dump wrote a new file and put it in place of the old one; the
    // permission bits still read 0640.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(0640u, after.st_mode & 07777);

    // The dump leaves the record file current: no rebuild on the next open.
    ShareDb again(KESTShareDBOpen());
    ASSERT_NE(nullptr, again.get());
    // 0 means no rebuild was needed, unlike the 1 returned in OutsideEditRebuilds.
    EXPECT_EQ(0, KESTShareDBCheckAndRebuild(&again.ref()));

    // Built again from what was written, the shares are the same.
    ASSERT_EQ(0, ::unlink(SZ_SHARE_DB));
    expect_shares_as_configured();
}

TEST_F(ShareDbTest, ABadLineOrSectionCostsOnlyItselfAndIsWrittenBackAtItsPlace) {
    struct Case {
        const char *follows;  // planted after the line that starts so (empty: the file's start)
        const char *section;  // the header it follows in the dump (empty: none, the file's start)
        const char *text;
    };
    // Each case plants text that must change no share: a second [public] in another casing with
    // its own path, an empty duplicate header, lines without a key, a ';' comment, a section with
    // a relative path, a '#' comment at the start of the file, and a second [global].
    const Case cases[] = {
        {"\twriteable=no\n[staffonly]", "[public]", "[Public]\n\tpath=/volume1/other\n\tguest ok=yes\n\twriteable=yes"},
        {"\twriteable=no\n[staffonly]", "[public]", "[PUBLIC]"},
        {"\tcomment=", "[public]", "\tnot a key either"},
        {"\tcomment=", "[public]", "\t= no key"},
        {"\tcomment=", "[public]", "; a comment of the administrator"},
        {"\twriteable=no\n[staffonly]", "[public]", "[away]\n\tpath=volume1/away\n\tguest ok=yes\n\twriteable=yes"},
        {"", "", "# the appliance's Samba configuration"},
        {"  security = user", "[global]", "[GLOBAL]\n\tworkgroup = OTHER"},
    };
    for (const auto &bad : cases) {
        SCOPED_TRACE(bad.text);
        std::string conf = kConf;
        // Inserts after the whole line where follows begins: "\tcomment=" puts the text after the
        // comment line of [public], and the two-line "\twriteable=no\n[staffonly]" picks the last
        // line of [public], so the text lands just before [staffonly].
        size_t at = *bad.follows ? conf.find('\n', conf.find(bad.follows)) + 1 : 0;
        write_file(kSmbConf, conf.insert(at, std::string(bad.text) + "\n"));
        ::unlink(SZ_SHARE_DB);

        // With the record file gone, this lookup reads the edited smb.conf.
        expect_shares_as_configured();
        UniqueMalloc<KESTSHARE> share;
        ASSERT_EQ(0, KESTShareGet("public", &share.ref()));
        EXPECT_STREQ("/volume1/public", share.get()->szPath) << "the first section of the name is the share";
        {
            ShareDb db(KESTShareDBOpen());
            ASSERT_NE(nullptr, db.get());
            ASSERT_EQ(0, KESTShareDBDump(db.get()));
        }
        // Searched with a newline before the first line.
        const std::string dumped = "\n" + read_file(kSmbConf);
        // Newlines on both sides make the planted text match whole lines only.
        size_t found = dumped.find("\n" + std::string(bad.text) + "\n");
        ASSERT_NE(std::string::npos, found) << dumped;
        // rfind starting at found - 1 skips the planted text's own header when the text is a
        // section, so it finds the header before it, which must be the section the text followed.
        if (*bad.section) {
            // After the lines of the section it followed, before any other header.
            EXPECT_EQ(dumped.find("\n" + std::string(bad.section) + "\n"), dumped.rfind("\n[", found - 1)) << dumped;
        } else {
            // found is 0 only when the planted text is the first line of the dump.
            EXPECT_EQ(0u, found) << dumped;
        }
        // Read back from what was written, the shares are the same.
        ::unlink(SZ_SHARE_DB);
        expect_shares_as_configured();
    }
}

TEST_F(ShareDbTest, OutsideEditRebuilds) {
    // This handle is opened before the edit, so CheckAndRebuild must later find it out of date.
    ShareDb held(KESTShareDBOpen());
    ASSERT_NE(nullptr, held.get());
    write_file(kSmbConf, std::string(kConf) + "[extra]\n\tpath=/volume1/extra\n\tguest ok=no\n\twriteable=no\n");
    struct stat status;
    ASSERT_EQ(0, ::stat(kSmbConf, &status));
    // Moves the modification time five seconds ahead, so the edit shows as newer even at
    // one-second timestamp resolution.
    struct timeval times[2] = {{status.st_atime, 0}, {status.st_mtime + 5, 0}};
    ASSERT_EQ(0, ::utimes(kSmbConf, times));
    UniqueMalloc<KESTSHARE> share;
    // A fresh lookup already sees the added share; guest ok=no together with writeable=no maps to
    // NO_ACCESS.
    ASSERT_EQ(0, KESTShareGet("extra", &share.ref()));
    EXPECT_EQ(KEST_SHARE_NO_ACCESS, share.get()->fType);
    // 1 reports that the held handle was rebuilt, after which it also finds the new share.
    EXPECT_EQ(1, KESTShareDBCheckAndRebuild(&held.ref()));
    ASSERT_EQ(0, KESTShareDBGet(held.get(), "extra", &share.ref()));
}

// The words after "key = " of every line of a testparm section.
using Section = std::map<std::string, std::vector<std::string>>;

// A line starting with '[' opens a section named by the text up to ']'; each later "key = value"
// line adds the value's blank-separated words under the key, with leading tabs removed; lines
// before any header or without " = " are skipped.
std::map<std::string, Section> testparm_sections(const std::string &output) {
    std::map<std::string, Section> sections;
    std::string current;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '[') {
            current = line.substr(1, line.find(']') - 1);
            continue;
        }
        size_t equals = line.find(" = ");
        if (current.empty() || equals == std::string::npos) continue;
        std::string key = line.substr(line.find_first_not_of('\t'), equals - line.find_first_not_of('\t'));
        std::istringstream words(line.substr(equals + 3));
        for (std::string word; words >> word;) sections[current][key].push_back(word);
    }
    return sections;
}

// Removes every "nobody" and sorts, so lists compare as sets of real names.
std::vector<std::string> without_nobody(std::vector<std::string> names) {
    names.erase(std::remove(names.begin(), names.end(), "nobody"), names.end());
    std::sort(names.begin(), names.end());
    return names;
}

// Splits a comma list and sorts it; an empty list gives an empty vector, because getline then
// reads nothing.
std::vector<std::string> split(const std::string &list) {
    std::vector<std::string> names;
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) names.push_back(item);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ShareDbTest, SambaReadsTheDumpedFileWithTheSameShares) {
    {
        ShareDb db(KESTShareDBOpen());
        ASSERT_NE(nullptr, db.get());
        ASSERT_EQ(0, KESTShareDBDump(db.get()));
    }
    // testparm runs with these directories in place; its output and errors go to files in /tmp,
    // and the errors are printed if it exits with a non-zero status.
    std::filesystem::create_directories("/var/lib/samba");
    std::filesystem::create_directories("/var/cache/samba");
    ASSERT_EQ(0, std::system("testparm -s /usr/kest/etc/smb.conf > /tmp/testparm.out 2> /tmp/testparm.err"))
        << read_file("/tmp/testparm.err");
    auto sections = testparm_sections(read_file("/tmp/testparm.out"));
    EXPECT_EQ(1u, sections.count("global"));
    // The shares, [broken] with its odd line, [global], [printers], and the
    // sections kept as they were: [keyless] and [relative].
    EXPECT_EQ(7u + 1u + 2u + 2u, sections.size());
    for (const Expected &expected : kShares) {
        SCOPED_TRACE(expected.name);
        ASSERT_EQ(1u, sections.count(expected.name));
        Section &section = sections[expected.name];
        // testparm reports each list as plain words, so the "nobody" frames are removed before the
        // comparison.
        EXPECT_EQ(split(expected.invalid), without_nobody(section["invalid users"]));
        EXPECT_EQ(split(expected.write), without_nobody(section["write list"]));
        EXPECT_EQ(split(expected.read), without_nobody(section["read list"]));
        // Valid users is expected to be the readers and the writers together.
        std::vector<std::string> valid = split(expected.read);
        for (const std::string &name : split(expected.write)) valid.push_back(name);
        EXPECT_EQ(without_nobody(valid), without_nobody(section["valid users"]));
        // testparm writes booleans as "Yes" or "No" and reports writeable as "read only": guest
        // access is expected for every type except NO_ACCESS, and read only for every type except
        // READ_WRITE.
        bool guest = expected.type != KEST_SHARE_NO_ACCESS;
        bool read_only = expected.type != KEST_SHARE_READ_WRITE;
        EXPECT_EQ(guest, section["guest ok"] == std::vector<std::string>{"Yes"});
        EXPECT_EQ(read_only, section["read only"] != std::vector<std::string>{"No"});
    }
}

}  // namespace
