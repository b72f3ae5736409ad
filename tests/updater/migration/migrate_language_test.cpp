/*
 * Tests three kestinfo.conf migrations: capping the FTP passive port range at 128 ports, turning
 * numeric codepage values into language codes, and keeping or dropping Japanese according to the
 * region in the serial. Each test writes /etc/kestinfo.conf, calls one migration function or a
 * whole phase such as UPDTPreFlashFixups or UPDTUpdateConfig, and then compares the file text byte
 * for byte. Phase tests set the global gbl flags first, because a phase runs only the steps whose
 * flags are set. Those steps run in a fixed order, and the phase stops at the first failing step
 * and returns that step's code.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "common/appliance.hpp"
#include "file/file_test_util.hpp"
#include "sdk/support/log.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_test_util.hpp"

using kest::testing::MigrationTest;
using kest::testing::read_file;
using kest::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Every test here reads and writes this one settings file, which holds key="value" lines.
constexpr const char *kKestInfo = "/etc/kestinfo.conf";

// Plain fixture for the FTP tests; it adds nothing to MigrationTest but gives the port-range tests
// their own suite name.
class FtpPortRangeTest : public MigrationTest {};

// One port-range case: the whole kestinfo.conf text before the migration and the text it must
// become.
struct PortCase {
    const char *label;
    const char *kestinfo;  // before
    const char *expected;  // after
};

// Lets googletest print the case label instead of raw bytes when a parameterised case fails.
void PrintTo(const PortCase &c, std::ostream *out) { *out << c.label; }

class FtpPortRangeCaseTest : public FtpPortRangeTest, public ::testing::WithParamInterface<PortCase> {};

// Each case writes its file and runs the cap, which must return 0 even when nothing changes, and
// then compares the whole file.
TEST_P(FtpPortRangeCaseTest, RangeIsCappedAt128Ports) {
    write_file(kKestInfo, GetParam().kestinfo);
    EXPECT_EQ(0, UpdateFTPPassivePortRange());
    EXPECT_EQ(GetParam().expected, read_file(kKestInfo));
}

// Cases around the 128-port limit. 55536..55899 is 364 ports, so the high port becomes
// 55536+127=55663. 1000..1128 is 129 ports and loses one, giving 1127. 55536..55663 is exactly 128
// ports and stays. Missing, non-numeric or too-large ports leave the file as it was.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FtpPortRangeCaseTest,
    ::testing::Values(
        PortCase{"wide", "ftplowport=\"55536\"\nftphighport=\"55899\"\n",
                 "ftplowport=\"55536\"\nftphighport=\"55663\"\n"},
        PortCase{"ports129", "ftplowport=\"1000\"\nftphighport=\"1128\"\n",
                 "ftplowport=\"1000\"\nftphighport=\"1127\"\n"},
        PortCase{"ports128", "ftplowport=\"55536\"\nftphighport=\"55663\"\n",
                 "ftplowport=\"55536\"\nftphighport=\"55663\"\n"},
        PortCase{"narrow", "ftplowport=\"55536\"\nftphighport=\"55540\"\n",
                 "ftplowport=\"55536\"\nftphighport=\"55540\"\n"},
        // a low port without a high one is no range
        PortCase{"noHigh", "ftplowport=\"55536\"\n", "ftplowport=\"55536\"\n"},
        PortCase{"noPorts", "hostname=\"kest\"\n", "hostname=\"kest\"\n"},
        // no usable low port: the high one is not counted from 0
        PortCase{"noLow", "ftphighport=\"60000\"\n", "ftphighport=\"60000\"\n"},
        PortCase{"textLow", "ftplowport=\"any\"\nftphighport=\"60000\"\n",
                 "ftplowport=\"any\"\nftphighport=\"60000\"\n"},
        PortCase{"hugeLow", "ftplowport=\"99999999999999999999\"\nftphighport=\"60000\"\n",
                 "ftplowport=\"99999999999999999999\"\nftphighport=\"60000\"\n"}));

// A symlink to a missing target makes kestinfo.conf unreadable, so reading the low port fails; the
// function returns -1 and logs the failing call after a prefix naming updater.cpp.
TEST_F(FtpPortRangeTest, UnreadableSettingsStopTheUpdate) {
    fs::create_symlink("/etc/nowhere", kKestInfo);
    EXPECT_EQ(-1, UpdateFTPPassivePortRange());
    EXPECT_TRUE(kest::log::captured_contains(
        "(UpdateFTPPassivePortRange) KLIBFileGetKeyValue(SZF_KEST_INFO, SZK_FTP_LOW_PORT) fail"));
    EXPECT_TRUE(kest::log::captured_contains("updater.cpp:"));
}

// With the FTP and rsyncd flags both set, the FTP step fails on the unreadable file and the phase
// returns 21. The rsyncd step after it never runs, as shown by the secrets file keeping mode 0600.
TEST_F(FtpPortRangeTest, PreFlashPhaseEndsWith21AndRunsNoLaterStep) {
    fs::create_symlink("/etc/nowhere", kKestInfo);
    write_file("/etc/rsyncd.secrets", "backup:x|pw\n");
    ::chmod("/etc/rsyncd.secrets", 0600);
    gblUpdateFTPPassivePortRange = gblUpdateRsyncdConf = 1;

    EXPECT_EQ(21, UPDTPreFlashFixups());
    EXPECT_EQ(0600u, kest::testing::status_of("/etc/rsyncd.secrets").st_mode & 07777);
}

// The FIS directory table repair comes before the FTP cap. /dev/mtd9 gives it nothing to repair,
// so the phase returns 20 and the 1000..5000 range is left uncapped.
TEST_F(FtpPortRangeTest, FailedFisRepairEndsWith20BeforeTheFtpStep) {
    write_file(kKestInfo, "ftplowport=\"1000\"\nftphighport=\"5000\"\n");
    std::snprintf(gszDevMtdPartition, sizeof gszDevMtdPartition, "/dev/mtd9");
    gblRecoverFISDirTable = gblUpdateFTPPassivePortRange = 1;

    EXPECT_EQ(20, UPDTPreFlashFixups());
    EXPECT_EQ("ftplowport=\"1000\"\nftphighport=\"5000\"\n", read_file(kKestInfo));
}

// Success path: the cap turns 1000..5000 into 1000..1127, then the rsyncd step runs and sets the
// secrets file to mode 0640, owner uid 0 and group 25.
TEST_F(FtpPortRangeTest, PreFlashPhaseGoesOnAfterTheCap) {
    write_file(kKestInfo, "ftplowport=\"1000\"\nftphighport=\"5000\"\n");
    write_file("/etc/rsyncd.secrets", "backup:x|pw\n");
    ::chmod("/etc/rsyncd.secrets", 0600);
    gblUpdateFTPPassivePortRange = gblUpdateRsyncdConf = 1;

    EXPECT_EQ(0, UPDTPreFlashFixups());
    EXPECT_EQ("ftplowport=\"1000\"\nftphighport=\"1127\"\n", read_file(kKestInfo));
    struct stat secrets = kest::testing::status_of("/etc/rsyncd.secrets");
    EXPECT_EQ(0640u, secrets.st_mode & 07777);
    EXPECT_EQ(0u, secrets.st_uid);
    EXPECT_EQ(25u, secrets.st_gid);
}

// One codepage case: the stored value, or null to leave the key out, and the language code the key
// must hold afterwards.
struct CodepageCase {
    const char *value;  // null: no such key
    const char *language;
};

// Names a case by its stored value, or by none when the key is absent.
void PrintTo(const CodepageCase &c, std::ostream *out) { *out << (c.value ? c.value : "none"); }

class CodepageTest : public MigrationTest, public ::testing::WithParamInterface<CodepageCase> {};

// The hostname line shows that other keys survive untouched and that the codepage line stays after
// it; a missing key is appended as the last line.
TEST_P(CodepageTest, NumberBecomesLanguageCode) {
    std::string kestinfo = "hostname=\"kest\"\n";
    if (GetParam().value) kestinfo += std::string("codepage=\"") + GetParam().value + "\"\n";
    write_file(kKestInfo, kestinfo);

    // Converts the value of the named key in place.
    UPDTFixCodepageKey("codepage");
    EXPECT_EQ(std::string("hostname=\"kest\"\ncodepage=\"") + GetParam().language + "\"\n", read_file(kKestInfo));
}

// Known codepage numbers map to three-letter codes. 850, 437, a missing key and any value that is
// not a number all end as enu.
INSTANTIATE_TEST_SUITE_P(
    Table, CodepageTest,
    ::testing::Values(CodepageCase{"936", "chs"}, CodepageCase{"950", "cht"}, CodepageCase{"949", "krn"},
                      CodepageCase{"932", "jpn"}, CodepageCase{"866", "rus"}, CodepageCase{"852", "plk"},
                      CodepageCase{"1254", "trk"}, CodepageCase{"850", "enu"}, CodepageCase{"437", "enu"},
                      CodepageCase{nullptr, "enu"},
                      // already converted: no number, so the default
                      CodepageCase{"jpn", "enu"},
                      // does not fit the 8-byte buffer: unreadable, so 850
                      CodepageCase{"12345678", "enu"}));

// With gblFixCodepage set, the pre-flash phase converts codepage and codepage_mediaservice,
// deletes codepage_apple entirely, and keeps the remaining lines in their order.
TEST_F(MigrationTest, PreFlashCodepageStepConvertsBothKeysAndDropsTheAppleOne) {
    write_file(kKestInfo, "codepage=\"932\"\ncodepage_apple=\"10001\"\ncodepage_mediaservice=\"936\"\n");
    gblFixCodepage = 1;

    EXPECT_EQ(0, UPDTPreFlashFixups());
    EXPECT_EQ("codepage=\"jpn\"\ncodepage_mediaservice=\"chs\"\n", read_file(kKestInfo));
}

// The region comes from the kernel serial, and serial() writes it where the migration reads it
// under /sim/proc.
class JapaneseLanguageTest : public MigrationTest {
protected:
    void serial(const std::string &text) { write_file("/sim/proc/sys/kernel/kest_serial", text); }
};

// With M as the fifth serial character only Japanese is allowed. So language enu becomes def,
// maillang JPN stays because the match ignores case, and the missing codepage is written as enu.
TEST_F(JapaneseLanguageTest, RegionMKeepsOnlyJapanese) {
    serial("0123MABCDE\n");
    write_file(kKestInfo, "language=\"enu\"\nmaillang=\"JPN\"\n");

    EXPECT_EQ(0, UPDTFixJpnLanguage());
    // A missing key is not Japanese either.
    EXPECT_EQ("language=\"def\"\nmaillang=\"JPN\"\ncodepage=\"enu\"\n", read_file(kKestInfo));
}

// Any other region keeps everything except Japanese: language Jpn becomes def, codepage jpn
// becomes enu, and maillang enu stays.
TEST_F(JapaneseLanguageTest, OtherRegionsDropJapanese) {
    serial("0123XABCDE\n");
    write_file(kKestInfo, "language=\"Jpn\"\nmaillang=\"enu\"\ncodepage=\"jpn\"\n");

    EXPECT_EQ(0, UPDTFixJpnLanguage());
    EXPECT_EQ("language=\"def\"\nmaillang=\"enu\"\ncodepage=\"enu\"\n", read_file(kKestInfo));
}

// No serial file is written here, so the serial is unreadable and is handled like a non-M region.
// Only maillang jpn changes, and no codepage key is added.
TEST_F(JapaneseLanguageTest, UnreadableSerialCountsAsAnotherRegion) {
    write_file(kKestInfo, "language=\"enu\"\nmaillang=\"jpn\"\n");

    EXPECT_EQ(0, UPDTFixJpnLanguage());
    EXPECT_EQ("language=\"enu\"\nmaillang=\"enu\"\n", read_file(kKestInfo));
}

// UPDTUpdateConfig applies the Japanese rule only while gblFixJpnLanguage is set: the first pass
// leaves jpn, and the second turns it into def.
TEST_F(JapaneseLanguageTest, UpdatePassAppliesTheRuleWhenFlagged) {
    serial("0123XABCDE\n");
    write_file(kKestInfo, "language=\"jpn\"\n");
    EXPECT_EQ(0, UPDTUpdateConfig());
    EXPECT_EQ("language=\"jpn\"\n", read_file(kKestInfo));

    gblFixJpnLanguage = 1;
    EXPECT_EQ(0, UPDTUpdateConfig());
    EXPECT_EQ("language=\"def\"\n", read_file(kKestInfo));
}

}  // namespace
