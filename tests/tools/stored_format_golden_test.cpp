// The stored and shared formats compared byte for byte with files checked in
// under tests/golden/, on every target the project is built for: a missing
// byte swap or a field of the wrong width shows on x86 as well as on a
// big-endian or 32-bit machine. On a mismatch the bytes written are left in
// /tmp/golden/ of the appliance root (KEST_SANDBOX_KEEP=1 keeps it) for a
// look with a hex dump.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <kest/bdb.h>
#include <kest/eventlog.h>
#include <kest/mtd.h>
#include <kest/share.h>
#include <kest/szlist.h>

#include "common/appliance.hpp"
#include "tools/kestsim/kestsim_lib.hpp"

namespace fs = std::filesystem;

namespace kest::testing {
namespace {

namespace ks = kest::kestsim;

std::string golden(const std::string &name) {
    std::ifstream in(std::string(KEST_GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The first differing offset, or "none".
std::string first_difference(const std::string &expected, const std::string &actual) {
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    if (at == expected.size() && at == actual.size()) return "none";
    char text[96];
    std::snprintf(text, sizeof text, "offset %zu of %zu (golden) / %zu (written)", at, expected.size(), actual.size());
    return text;
}

void expect_golden(const std::string &name, const std::string &actual) {
    std::string expected = golden(name);
    if (!expected.empty() && expected == actual) return;
    fs::create_directories("/tmp/golden");
    write_file("/tmp/golden/" + name, actual);
    if (expected.empty()) ADD_FAILURE() << "no golden file " << name;
    else ADD_FAILURE() << name << " differs from the golden file at " << first_difference(expected, actual);
}

std::string sha256_hex(const std::string &bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), reinterpret_cast<const uint8_t *>(bytes.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    std::string hex;
    char pair[3];
    for (uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// "Native byte order" formats are big-endian on the appliance (and on
// s390x) and little-endian on x86 and armhf; their golden files hold the
// big-endian form, and each 32-bit word is turned around on a little-endian
// target.
std::string native_words(std::string big_endian) {
    if constexpr (std::endian::native == std::endian::little)
        for (size_t at = 0; at + 4 <= big_endian.size(); at += 4) std::swap(big_endian[at], big_endian[at + 3]),
                                                                   std::swap(big_endian[at + 1], big_endian[at + 2]);
    return big_endian;
}

class GoldenFormatTest : public ApplianceTest {};

using List = std::unique_ptr<KLIBSzList, decltype(&KLIBSzListFree)>;
using RecordFile = std::unique_ptr<KESTBDB, decltype(&KESTBDbClose)>;

TEST_F(GoldenFormatTest, FisDirectoryOfTheStandardFlash) {
    ASSERT_TRUE(ks::create_appliance("/", {}).empty());
    int bytes = 0;
    ASSERT_GT(KESTMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &bytes), 0);
    std::string directory(static_cast<size_t>(bytes), '\0');
    ASSERT_EQ(8, KESTMTDGetPartitionInfo("/dev/mtd7", directory.data(), bytes, &bytes));
    expect_golden("fis_directory.bin", directory);
    // Big-endian on every target: the RedBoot directory of the appliance.
    EXPECT_EQ(std::string("\xff\xe0\x00\x00", 4), directory.substr(KESTMTD_FIS_OFF_FLASH_BASE, 4));
}

TEST_F(GoldenFormatTest, PackedStringList) {
    KLIBSzList *list = PslKLIBSzListAlloc(512);
    ASSERT_NE(nullptr, list);
    for (const char *item : {"path=/volume1/public", "comment=Öffentlich", "", "browseable=yes"})
        KLIBSzListPush(&list, item);
    KLIBSzListInsert(&list, 6, "writeable=no");  // filler items before it
    List owned(list, &KLIBSzListFree);
    ASSERT_EQ(7, list->nItem);
    std::unique_ptr<void, decltype(&std::free)> packed(KESTListDBPack(list, list->cbSize), &std::free);
    ASSERT_NE(nullptr, packed);
    std::string bytes(static_cast<const char *>(packed.get()), static_cast<size_t>(list->cbSize));
    expect_golden("packed_list.bin", bytes);
    // And back: the golden bytes unpack on every target.
    std::string stored = golden("packed_list.bin");
    List unpacked(KESTListDBUnpack(stored.data(), static_cast<int>(stored.size())), &KLIBSzListFree);
    ASSERT_NE(nullptr, unpacked);
    ASSERT_EQ(list->nItem, unpacked->nItem);
    for (int i = 0; i < list->nItem; ++i) EXPECT_STREQ(KLIBSzListGet(list, i), KLIBSzListGet(unpacked.get(), i));
}

TEST_F(GoldenFormatTest, PackedShareRecord) {
    KESTSHARE share{};
    share.szName = const_cast<char *>("Photo Album");
    share.szComment = const_cast<char *>("Family pictures");
    share.szPath = const_cast<char *>("/volume1/photo");
    share.szInvalidUsers = const_cast<char *>("");
    share.szWriteList = const_cast<char *>("admin,@users");
    share.szReadList = const_cast<char *>("guest");
    share.fType = KEST_SHARE_READ_WRITE;
    share.browseable = 1;
    share.ftpWriteOnly = 0;
    std::unique_ptr<KESTSHARE, decltype(&std::free)> compact(KESTShareAlloc(&share), &std::free);
    ASSERT_NE(nullptr, compact);
    int size = 0;
    std::unique_ptr<void, decltype(&std::free)> packed(KESTShareDBPack(compact.get(), &size), &std::free);
    ASSERT_NE(nullptr, packed);
    expect_golden("share_record.bin", std::string(static_cast<const char *>(packed.get()), static_cast<size_t>(size)));
}

TEST_F(GoldenFormatTest, RecordFileMarkersInNativeOrder) {
    RecordFile db(KESTBDbOpen("/tmp/.db.golden.0844", O_RDWR | O_CREAT, 0), &KESTBDbClose);
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(0, KESTBDbConfSyncTimeSet(db.get(), 0x5a6b7c8d));
    ASSERT_EQ(0, KESTBDbDeprecatedSet(db.get(), 1));
    std::string markers;
    const std::pair<const char *, int> keys[] = {{KEST_BDB_KEY_SYNC_TIME, KEST_BDB_KEY_SYNC_TIME_LEN},
                                                 {KEST_BDB_KEY_DEPRECATED, KEST_BDB_KEY_DEPRECATED_LEN}};
    for (auto [key, length] : keys) {
        void *value = nullptr;
        int size = 0;
        ASSERT_EQ(0, KESTBDbGet(db.get(), key, length, &value, &size)) << key;
        markers.append(static_cast<const char *>(value), static_cast<size_t>(size));
        std::free(value);
    }
    std::string expected = native_words(golden("record_markers.bin"));
    EXPECT_EQ(expected, markers) << "first difference: " << first_difference(expected, markers);
}

// A big-endian word of an event log file.
uint32_t header_word(const std::string &file, size_t offset) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.data() + offset);
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

TEST_F(GoldenFormatTest, EventLogAfterAKnownSequence) {
    // A small ring so the sequence wraps once.
    write_file(KEST_LOG_CONF_PATH, "connlogfile\t=\t\"/var/log/kestconn.log\"\nconnlogfilesize_MAX\t=\t\"200\"\n");
    ::setenv("USERNAME", "tester", 1);
    const std::string path = "/var/log/kestconn.log";
    std::vector<uint32_t> record_at;
    const uint32_t before = static_cast<uint32_t>(::time(nullptr));
    for (int i = 0; i < 5; ++i) {
        std::string who = "user" + std::to_string(i);
        ASSERT_EQ(0, KESTLogEvent(3, 0x11 + i, 0x12345600u + static_cast<unsigned>(i), who.c_str(), "10.0.0.7",
                                  i % 2 ? "SMB" : nullptr, i == 4 ? "" : "login"));
        std::string file = read_file(path);
        uint32_t end = header_word(file, 12);
        // The record just written ends at `end`; its length field is at its start.
        for (uint32_t at = 16; at < end;) {
            uint32_t l = (uint32_t{static_cast<unsigned char>(file[at])} << 8) | static_cast<unsigned char>(file[at + 1]);
            ASSERT_GE(l, 24u);
            if (at + l == end) {
                record_at.push_back(at);
                break;
            }
            at += l;
        }
    }
    ::unsetenv("USERNAME");
    const uint32_t after = static_cast<uint32_t>(::time(nullptr));
    std::string file = read_file(path);
    ASSERT_EQ(5u, record_at.size());
    // The time of writing is the one field that differs from run to run:
    // checked, then zeroed wherever a record held it.
    const uint32_t when = header_word(file, record_at.back() + 4);
    EXPECT_LE(before, when);
    EXPECT_GE(after, when);
    for (uint32_t at : record_at) std::memset(file.data() + at + 4, 0, 4);
    expect_golden("event_log.bin", file);
}

TEST_F(GoldenFormatTest, SimulatedFlashAfterTheDemoUpdate) {
    ASSERT_TRUE(ks::create_appliance("/", {}).empty());
    ASSERT_TRUE(ks::create_package("/", {}).empty());
    ks::RunOptions options;
    options.updater = KESTSIM_UPDATER;
    options.timeout_seconds = 300;
    ks::RunResult result = ks::run_updater("/", options);
    ASSERT_TRUE(result.started) << result.error;
    ASSERT_EQ(0, result.status) << ks::format_run(result);
    std::string digests;
    for (int device = 0; device < 8; ++device) {
        std::string name = "mtd" + std::to_string(device);
        digests += name + " " + sha256_hex(read_file("/dev/" + name)) + "\n";
    }
    expect_golden("demo_flash.sha256", digests);
}

}  // namespace
}  // namespace kest::testing
