/*
 * Tests the record-file store through its C interface: opening and file modes, refusal of symbolic
 * links and files owned by another user, plain and duplicate keys, growable output buffers, cursor
 * walks that can skip the marker keys, the sync, expire and deprecated markers, packed lists, and
 * reading by the Berkeley DB tools. CheckTest then runs kest::bdb::check_and_rebuild over two
 * record files and their text files. It counts calls to the rebuild and reopen callbacks to show
 * which change leads to which action. After a failing call, each test reads KLIBErrGet for the
 * cause.
 */
#include <fcntl.h>
#include <kest/bdb.h>
#include <kest/error.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/account/bdb.hpp"
#include "sdk/support/log.hpp"

using kest::testing::ApplianceTest;
using kest::testing::read_file;
using kest::testing::write_file;

namespace {

// Closes a record file at the end of a test.
struct Db {
    // Null after a failed open, in which case the destructor skips the close.
    KESTBDB *handle;
    explicit Db(KESTBDB *h) : handle(h) {}
    ~Db() {
        if (handle) KESTBDbClose(handle);
    }
    // Both operators let a Db be passed wherever the C interface takes a KESTBDB*.
    KESTBDB *operator->() const { return handle; }
    operator KESTBDB *() const { return handle; }
};

// A growable buffer pair as the store's callers hold one.
struct Buffer {
    // The store receives data and size by address. As the tests show, it grows data when a record
    // does not fit, and size then holds that record's length.
    void *data = nullptr;
    int size = 0;
    // Frees whichever pointer data holds last, including one the store replaced while growing it.
    ~Buffer() { std::free(data); }
    std::string text() const { return std::string(static_cast<const char *>(data), static_cast<size_t>(size)); }
};

int set(KESTBDB *db, const std::string &key, const std::string &value) {
    return KESTBDbSet(db, key.data(), static_cast<int>(key.size()), value.data(), static_cast<int>(value.size()));
}

std::string get(KESTBDB *db, const std::string &key) {
    Buffer value;
    if (KESTBDbGet(db, key.data(), static_cast<int>(key.size()), &value.data, &value.size) != 0) return "<none>";
    return value.text();
}

// Every record a walk returns, as "key=value".
std::vector<std::string> walk(KESTBDB *db, int first_type, int next_type, int skip_markers) {
    // first_type positions the cursor, and next_type is set before each later read. With 2 then 4
    // the cursor test expects ascending keys, and with 3 then 5 descending ones.
    std::vector<std::string> records;
    Buffer key, value;
    EXPECT_EQ(0, KESTBDbCursorSetType(db, first_type));
    while (KESTBDbCursorGet(db, skip_markers, &key.data, &key.size, &value.data, &value.size) == 0) {
        records.push_back(key.text() + "=" + value.text());
        KESTBDbCursorSetType(db, next_type);
    }
    // A walk must end with ERR_KLIB_NO_MORE_RECORDS; any other failure fails this expectation.
    EXPECT_EQ(ERR_KLIB_NO_MORE_RECORDS, KLIBErrGet());
    return records;
}

int32_t int_value(const std::string &bytes) {
    int32_t value = 0;
    EXPECT_EQ(sizeof value, bytes.size());
    // Marker values are 4 native-order bytes. A wrong length fails the test, and at most 4 bytes
    // are copied.
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
    return value;
}

class BdbTest : public ApplianceTest {
protected:
    std::string path = "/tmp/.db.test.0844";
};

TEST_F(BdbTest, OpenCreatesOnlyWhenAskedAndMapsFailures) {
    // Without O_CREAT, a missing file is reported as ERR_KLIB_NO_FILE and is not created.
    EXPECT_EQ(nullptr, KESTBDbOpen(path.c_str(), O_RDWR, 0));
    EXPECT_EQ(ERR_KLIB_NO_FILE, KLIBErrGet());
    // An empty path and a null path are both refused as bad parameters.
    EXPECT_EQ(nullptr, KESTBDbOpen("", O_RDWR | O_CREAT, 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(nullptr, KESTBDbOpen(nullptr, O_RDWR | O_CREAT, 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());

    // A real 16384-byte file that is not a record file is refused with ERR_KLIB_INVALID.
    write_file("/tmp/garbage", std::string(16384, 'x'));
    EXPECT_EQ(nullptr, KESTBDbOpen("/tmp/garbage", O_RDWR, 0)) << "not a record file";
    EXPECT_EQ(ERR_KLIB_INVALID, KLIBErrGet());

    {
        Db db(KESTBDbOpen(path.c_str(), O_RDWR | O_CREAT, 0));
        ASSERT_NE(nullptr, db.handle);
        ASSERT_EQ(0, set(db, "KEY", "value"));
    }
    Db db(KESTBDbOpen(path.c_str(), O_RDWR, 0));
    ASSERT_NE(nullptr, db.handle);
    EXPECT_EQ("value", get(db, "KEY"));
    // Closing a null handle fails with ERR_KLIB_BAD_PARAMETER.
    EXPECT_EQ(-1, KESTBDbClose(nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

TEST_F(BdbTest, FilesAreWritableByTheOwnerOnlyAndPrivateOnesReadableByNoOneElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "modes are set by root";
    ::umask(0);
    struct stat status;
    {
        Db db(KESTBDbOpen(path.c_str(), O_RDWR | O_CREAT, 0));
        ASSERT_NE(nullptr, db.handle);
    }
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    // 0644: only the owner writes, and anyone may read.
    EXPECT_EQ(0644u, status.st_mode & 07777);

    // A file left 0666 by an older system is tightened on the next open.
    ::chmod(path.c_str(), 0666);
    { Db db(KESTBDbOpenEx(path.c_str(), O_RDWR, 0, KEST_BDB_MODE_PRIVATE)); }
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    // KEST_BDB_MODE_PRIVATE takes away read access for group and others, on an existing file as
    // well as a new one.
    EXPECT_EQ(0600u, status.st_mode & 07777);
}

TEST_F(BdbTest, PlantedFilesAreNeverUsed) {
    const std::string target = "/etc/secret";
    write_file(target, "");
    // The record path is a symbolic link to another file.
    ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));

    EXPECT_EQ(nullptr, KESTBDbOpen(path.c_str(), O_RDWR, 0)) << "a symbolic link counts as missing";
    EXPECT_EQ(ERR_KLIB_NO_FILE, KLIBErrGet());
    {
        Db db(KESTBDbOpen(path.c_str(), O_RDWR | O_CREAT, 0));
        // With O_CREAT the link is replaced by a regular file, and the link's target is never
        // written.
        ASSERT_NE(nullptr, db.handle) << "created anew in its place";
        ASSERT_EQ(0, set(db, "KEY", "value"));
    }
    struct stat status;
    ASSERT_EQ(0, ::lstat(path.c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ("", read_file(target)) << "the link's target is untouched";

    // chown needs root, so a non-root run ends the test here.
    if (::geteuid() != 0) return;
    // A record file of another user may hold anything that user wrote.
    ASSERT_EQ(0, ::chown(path.c_str(), 4321, 4321));
    // A record file owned by uid 4321 is treated as missing.
    EXPECT_EQ(nullptr, KESTBDbOpen(path.c_str(), O_RDWR, 0));
    EXPECT_EQ(ERR_KLIB_NO_FILE, KLIBErrGet());
    // With O_CREAT the foreign file is replaced by a new, empty file owned by root.
    Db db(KESTBDbOpen(path.c_str(), O_RDWR | O_CREAT, 0));
    ASSERT_NE(nullptr, db.handle);
    EXPECT_EQ("<none>", get(db, "KEY")) << "the planted content is gone";
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    EXPECT_EQ(0u, status.st_uid);
}

TEST_F(BdbTest, RecordsAndDuplicates) {
    Db plain(KESTBDbOpen(path.c_str(), O_RDWR | O_CREAT, 0));
    // The last argument 1 allows duplicate keys; plain allows none.
    Db dup(KESTBDbOpen("/tmp/.db.dup.0844", O_RDWR | O_CREAT, 1));
    ASSERT_NE(nullptr, plain.handle);
    ASSERT_NE(nullptr, dup.handle);

    EXPECT_EQ("<none>", get(plain, "ABSENT"));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());
    EXPECT_EQ(-1, KESTBDbDelete(plain, "ABSENT", 6));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());

    for (KESTBDB *db : {plain.handle, dup.handle}) {
        ASSERT_EQ(0, set(db, "001024", "ADMIN"));
        ASSERT_EQ(0, set(db, "001024", "OTHER"));
        // The deprecated marker is set twice, once with 0 and once with 1.
        ASSERT_EQ(0, KESTBDbDeprecatedSet(db, 0));
        ASSERT_EQ(0, KESTBDbDeprecatedSet(db, 1));
    }
    // In plain, the second set of 001024 overwrites the first.
    EXPECT_EQ((std::vector<std::string>{"001024=OTHER"}), walk(plain, 2, 4, 1)) << "overwritten";
    EXPECT_EQ((std::vector<std::string>{"001024=ADMIN", "001024=OTHER"}), walk(dup, 2, 4, 1)) << "kept both";
    // A marker keeps one record even where keys may repeat. Its value is
    // in native order (01 00 00 00 on x86, 00 00 00 01 on the appliance).
    const int32_t one = 1;
    const std::string native_one(reinterpret_cast<const char *>(&one), sizeof one);
    // With markers not skipped, the marker key comes first because '#' sorts before the digits. It
    // is 17 bytes with a trailing NUL, and its value is the native 4-byte 1 from the last set.
    EXPECT_EQ((std::vector<std::string>{std::string("#KEST@DEPRECATED") + '\0' + "=" + native_one, "001024=ADMIN",
                                        "001024=OTHER"}),
              walk(dup, 2, 4, 0));
    EXPECT_EQ(1, KESTBDbDeprecatedGet(dup));

    // One delete removes both the ADMIN and the OTHER record under the key.
    ASSERT_EQ(0, KESTBDbDelete(dup, "001024", 6));
    EXPECT_EQ((std::vector<std::string>{}), walk(dup, 2, 4, 1)) << "every record under the key";

    // A zero-length key and a zero-length value are both refused with ERR_KLIB_BAD_PARAMETER.
    EXPECT_EQ(-1, KESTBDbSet(plain, "KEY", 0, "v", 1));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTBDbSet(plain, "KEY", 3, "v", 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

TEST_F(BdbTest, GrowableBuffersHoldTheLastLength) {
    Db db(KESTBDbOpen(path.c_str(), O_RDWR | O_CREAT, 0));
    ASSERT_EQ(0, set(db, "LONG", std::string(300, 'L')));
    ASSERT_EQ(0, set(db, "SHORT", "s"));
    Buffer value;
    // The buffer starts null with size 0; the store supplies a buffer, and size becomes the
    // record's 1 byte.
    ASSERT_EQ(0, KESTBDbGet(db, "SHORT", 5, &value.data, &value.size));
    EXPECT_EQ(1, value.size);
    ASSERT_EQ(0, KESTBDbGet(db, "LONG", 4, &value.data, &value.size)) << "grown from the recorded size";
    // The full 300 bytes come back although the buffer last held 1 byte.
    EXPECT_EQ(std::string(300, 'L'), value.text());
    // A buffer without a size is refused rather than overrun.
    int zero = 0;
    // data is set here but the size says 0, so the call is refused instead of writing past the
    // buffer.
    EXPECT_EQ(-1, KESTBDbGet(db, "LONG", 4, &value.data, &zero));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

TEST_F(BdbTest, CursorWalksSkipMarkers) {
    Db db(KESTBDbOpen(path.c_str(), O_RDWR | O_CREAT, 0));
    ASSERT_EQ(0, KESTBDbDeprecatedSet(db, 0));
    ASSERT_EQ(0, KESTBDbConfSyncTimeSet(db, 1000));
    // The keys are stored out of order, so the walks show the store's own ordering.
    for (const char *key : {"B", "A", "C", "BB"}) ASSERT_EQ(0, set(db, key, std::string("v") + key));

    // The two markers are skipped. Keys come back in byte order, with B before BB before C.
    EXPECT_EQ((std::vector<std::string>{"A=vA", "B=vB", "BB=vBB", "C=vC"}), walk(db, 2, 4, 1));
    EXPECT_EQ((std::vector<std::string>{"C=vC", "BB=vBB", "B=vB", "A=vA"}), walk(db, 3, 5, 1));
    // Four records plus the deprecated and sync-time markers make 6.
    EXPECT_EQ(6u, walk(db, 2, 4, 0).size()) << "markers included, first";

    Buffer key, value;
    // A first read with markers skipped becomes a forward walk by itself.
    ASSERT_EQ(0, KESTBDbCursorSetType(db, KEST_BDB_CUR_FIRST));
    ASSERT_EQ(0, KESTBDbCursorGet(db, 1, &key.data, &key.size, &value.data, &value.size));
    EXPECT_EQ("A", key.text());
    ASSERT_EQ(0, KESTBDbCursorGet(db, 1, &key.data, &key.size, &value.data, &value.size));
    // The second read sets no new type and still yields the next key.
    EXPECT_EQ("B", key.text());

    // At a key: the smallest key not below the buffer's content.
    key.size = 2;
    std::memcpy(key.data, "BA", 2);
    ASSERT_EQ(0, KESTBDbCursorSetType(db, KEST_BDB_CUR_AT_KEY));
    ASSERT_EQ(0, KESTBDbCursorGet(db, 1, &key.data, &key.size, &value.data, &value.size));
    // There is no key BA, so the cursor lands on BB, the next key above it.
    EXPECT_EQ("BB", key.text());
    // At a marker key with markers skipped: walks on to the first record.
    std::free(key.data);
    key.data = std::malloc(1);
    key.size = 1;
    std::memcpy(key.data, "#", 1);
    ASSERT_EQ(0, KESTBDbCursorSetType(db, KEST_BDB_CUR_AT_KEY));
    ASSERT_EQ(0, KESTBDbCursorGet(db, 1, &key.data, &key.size, &value.data, &value.size));
    // The markers start with '#', so the seek lands among them; with markers skipped, the cursor
    // moves on and returns A, the first real key.
    EXPECT_EQ("A", key.text());

    // Both 6 and 0 are refused as cursor types; the error is checked after the second.
    EXPECT_EQ(-1, KESTBDbCursorSetType(db, 6));
    EXPECT_EQ(-1, KESTBDbCursorSetType(db, 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

TEST_F(BdbTest, MarkerKeysAndTheSyncTimeDecision) {
    Db db(KESTBDbOpen(path.c_str(), O_RDWR | O_CREAT, 0));
    // While no sync time is stored, the check gives -1 with ERR_KLIB_NOT_FOUND rather than a
    // decision.
    EXPECT_EQ(-1, KESTBDbIsNeedToRebuild(db, 1000)) << "never synced";
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());
    EXPECT_EQ(-1, KESTBDbDeprecatedGet(db));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());

    ASSERT_EQ(0, KESTBDbConfSyncTimeSet(db, 1000));
    // Any difference from the stored time means a rebuild: 1000 matches, while 1001 and 999 both
    // do not.
    EXPECT_EQ(0, KESTBDbIsNeedToRebuild(db, 1000));
    EXPECT_EQ(1, KESTBDbIsNeedToRebuild(db, 1001));
    EXPECT_EQ(1, KESTBDbIsNeedToRebuild(db, 999)) << "an older text file counts too";

    // Setting the expire time must leave the stored sync time unchanged.
    ASSERT_EQ(0, KESTBDbDomainExpireTimeSet(db));
    Buffer stored;
    ASSERT_EQ(0, KESTBDbConfSyncTimeGet(db, &stored.data, &stored.size));
    EXPECT_EQ(1000, int_value(stored.text()));
    // The exact keys and key lengths other programs read.
    EXPECT_EQ(1000, int_value(get(db, std::string("#KEST@SYNC@TIME", 15))));
    EXPECT_NE("<none>", get(db, std::string("#KEST@EXPIRE@TIME", 17)));
    ASSERT_EQ(0, KESTBDbDeprecatedSet(db, 1));
    EXPECT_EQ(1, int_value(get(db, std::string("#KEST@DEPRECATED\0", 17))));

    EXPECT_EQ(-1, KESTBDbConfSyncTimeSet(nullptr, 1));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTBDbDeprecatedGet(nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

TEST_F(BdbTest, DomainAccountsExpireAfterFiveMinutes) {
    Db db(KESTBDbOpen(path.c_str(), O_RDWR | O_CREAT, 0));
    // With no expire time stored, the domain accounts always need loading.
    EXPECT_EQ(1, KESTBDbDomainIsNeedToRebuild(db)) << "never loaded";
    auto store_age = [&](int32_t age) {
        // The expire marker holds the current time minus age as 4 native bytes, so a negative age
        // places the load in the future.
        int32_t loaded = static_cast<int32_t>(::time(nullptr)) - age;
        set(db, std::string("#KEST@EXPIRE@TIME", 17), std::string(reinterpret_cast<char *>(&loaded), 4));
    };
    // Retry when the clock ticks between storing and deciding.
    auto decide = [&](int32_t age) {
        for (;;) {
            time_t before = ::time(nullptr);
            store_age(age);
            int decision = KESTBDbDomainIsNeedToRebuild(db);
            if (::time(nullptr) == before) return decision;
        }
    };
    // Ages of 0 to 300 seconds are still fresh, and 301 expires. For example, a load at 1000
    // checked at 1300 is kept, but checked at 1301 it is rebuilt.
    EXPECT_EQ(0, decide(0));
    EXPECT_EQ(0, decide(300));
    EXPECT_EQ(1, decide(301));
    EXPECT_EQ(1, decide(-5)) << "a load time in the future";
    // A null handle answers 0 with ERR_KLIB_BAD_PARAMETER.
    EXPECT_EQ(0, KESTBDbDomainIsNeedToRebuild(nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

TEST_F(BdbTest, ListIsStoredPackedUnderItsSectionKey) {
    Db db(KESTBDbOpen(path.c_str(), O_RDWR | O_CREAT, 0));
    KLIBSzList *list = PslKLIBSzListAlloc(512);
    ASSERT_GE(KLIBSzListPush(&list, "admin"), 0);
    ASSERT_GE(KLIBSzListPush(&list, "users"), 0);
    ASSERT_EQ(0, KESTListDBSet(db, "home", list));
    // Storing the same section again replaces its record, so the walk below finds exactly one.
    ASSERT_EQ(0, KESTListDBSet(db, "home", list)) << "stored again, still one record";

    Buffer key, value;
    ASSERT_EQ(0, KESTBDbCursorSetType(db, KEST_BDB_CUR_FIRST));
    ASSERT_EQ(0, KESTBDbCursorGet(db, 0, &key.data, &key.size, &value.data, &value.size));
    // The key is the section name in upper case, with '#' in front and a NUL at the end: 6 bytes
    // for "home".
    EXPECT_EQ(std::string("#HOME\0", 6), key.text());
    // The value is the list's packed bytes, cbSize long, and they unpack back to both items in
    // order.
    ASSERT_EQ(list->cbSize, value.size);
    KLIBSzList *back = KESTListDBUnpack(value.data, value.size);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(2, back->nItem);
    EXPECT_STREQ("users", KLIBSzListGet(back, 1));
    KLIBSzListFree(back);
    ASSERT_EQ(0, KESTBDbCursorSetType(db, KEST_BDB_CUR_NEXT));
    // The list's record is the only one in the file, so the next read fails.
    EXPECT_EQ(-1, KESTBDbCursorGet(db, 0, &key.data, &key.size, &value.data, &value.size));

    EXPECT_EQ(-1, KESTListDBSet(db, nullptr, list));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    KLIBSzListFree(list);
}

TEST_F(BdbTest, BerkeleyDbToolsReadTheFiles) {
    if (::access("/usr/bin/db5.3_dump", X_OK) != 0) GTEST_SKIP() << "db5.3-util is not installed";
    {
        Db db(KESTBDbOpen(path.c_str(), O_RDWR | O_CREAT, 1));
        ASSERT_EQ(0, KESTBDbConfSyncTimeSet(db, 0x01020304));
        ASSERT_EQ(0, set(db, std::string("001025\0", 7), std::string("GUEST\0", 6)));
        ASSERT_EQ(0, set(db, std::string("001025\0", 7), std::string("ALIAS\0", 6)));
    }
    std::string out = "/tmp/dump.txt";
    // -p prints printable bytes as text and the others as \hh escapes, so each NUL appears as \00.
    ASSERT_EQ(0, std::system(("/usr/bin/db5.3_dump -p " + path + " > " + out).c_str()));
    std::string dump = read_file(out);
    EXPECT_NE(std::string::npos, dump.find("type=btree")) << dump;
    // duplicates=1 because the file was opened with duplicate keys allowed; both 001025 records
    // appear, in the order they were set.
    EXPECT_NE(std::string::npos, dump.find("duplicates=1")) << dump;
    EXPECT_NE(std::string::npos, dump.find(" #KEST@SYNC@TIME\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find(" 001025\\00\n GUEST\\00\n 001025\\00\n ALIAS\\00\n")) << dump;
}

// The freshness check, on a set of two record files mirroring two text
// files; the paths the check looks at can be pointed elsewhere.
class CheckTest : public BdbTest {
protected:
    // Each record file gets its deprecated marker cleared, 200 records and a text stamp from its
    // text file's stat. paths starts out as the record paths, and tests may point one elsewhere.
    void SetUp() override {
        BdbTest::SetUp();
        write_file("/etc/one", "1\n");
        write_file("/etc/two", "2\n");
        for (int i = 0; i < 2; ++i) {
            handles[i] = KESTBDbOpen(records[i].c_str(), O_RDWR | O_CREAT, 0);
            ASSERT_NE(nullptr, handles[i]);
            ASSERT_EQ(0, KESTBDbDeprecatedSet(handles[i], 0));
            // Enough records to take the file past its first pages.
            for (int n = 0; n < 200; ++n) set(handles[i], "KEY" + std::to_string(n), std::string(40, 'v'));
            struct stat status;
            ::stat(texts[i].c_str(), &status);
            // The stamp records the text file's time, which check_and_rebuild compares against the
            // file as it is now.
            ASSERT_EQ(0, kest::bdb::set_text_stamp(handles[i], &status));
            paths[i] = records[i];
        }
    }
    void TearDown() override {
        for (KESTBDB *handle : handles) KESTBDbClose(handle);
    }
    // The rebuild callback counts calls and returns rebuild_result; the reopen callback counts
    // calls and always succeeds. The tests expect 0 when nothing is done, 1 after a rebuild or
    // reopen, and -1 when a rebuild fails or a text file is missing.
    int check() {
        std::vector<kest::bdb::SetFile> files;
        for (int i = 0; i < 2; ++i) files.push_back({handles[i], paths[i].c_str(), texts[i].c_str()});
        return kest::bdb::check_and_rebuild(
            files,
            [&] {
                ++rebuilds;
                return rebuild_result;
            },
            [&] {
                ++reopens;
                return 0;
            });
    }
    std::string records[2] = {"/tmp/.db.one.0844", "/tmp/.db.two.0844"};
    std::string texts[2] = {"/etc/one", "/etc/two"};
    // The paths check_and_rebuild examines. Each may name a file other than the one its handle
    // holds open.
    std::string paths[2];
    KESTBDB *handles[2] = {};
    int rebuilds = 0, reopens = 0, rebuild_result = 0;
};

TEST_F(CheckTest, CurrentSetIsLeftAlone) {
    EXPECT_EQ(0, check());
    EXPECT_EQ(0, rebuilds + reopens);
}

TEST_F(CheckTest, OnlyTheVeryTextFileCounts) {
    // The whole-second time alone, as another program may have left it.
    ASSERT_EQ(0, KESTBDbDelete(handles[1], kest::bdb::kTextStampKey, kest::bdb::kTextStampKeyLength));
    EXPECT_EQ(1, check());
    EXPECT_EQ(1, rebuilds);

    // The same second, another nanosecond.
    struct stat status;
    ::stat("/etc/two", &status);
    ASSERT_EQ(0, kest::bdb::set_text_stamp(handles[1], &status));
    // The previous rebuild marked both files deprecated. The marks are cleared here, or the next
    // check would only reopen instead of comparing stamps.
    for (KESTBDB *handle : handles) ASSERT_EQ(0, KESTBDbDeprecatedSet(handle, 0));
    EXPECT_EQ(0, check());
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    // Same second, one nanosecond later: the stamp no longer matches, so the check rebuilds.
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, "/etc/two", times, 0));
    EXPECT_EQ(1, check());
    EXPECT_EQ(2, rebuilds);

    // A changed record drops the stamp until the next dump sets it again.
    for (KESTBDB *handle : handles) ASSERT_EQ(0, KESTBDbDeprecatedSet(handle, 0));
    ::stat("/etc/two", &status);
    ASSERT_EQ(0, kest::bdb::set_text_stamp(handles[1], &status));
    EXPECT_EQ(0, check());
    set(handles[1], "KEY0", "changed");
    EXPECT_EQ(1, check());
    EXPECT_EQ(3, rebuilds);
}

TEST_F(CheckTest, SizeBelowTwoPagesRebuilds) {
    write_file("/tmp/sized", std::string(8192, 'x'));
    paths[1] = "/tmp/sized";
    // paths[1] names a file other than the one handles[1] holds, so at 8192 bytes the set is only
    // reopened.
    EXPECT_EQ(1, check()) << "8192 bytes is a built file: only reopened, as the path names another file";
    EXPECT_EQ(0, rebuilds);
    // Reset so that the counts below come from the second check alone.
    reopens = 0;
    // One byte short of 8192 makes the check rebuild, reopen and log the size.
    write_file("/tmp/sized", std::string(8191, 'x'));
    EXPECT_EQ(1, check());
    EXPECT_EQ(1, rebuilds);
    EXPECT_EQ(1, reopens);
    EXPECT_TRUE(kest::log::captured_contains("st_size(/tmp/sized)=8191, so rebuild db."));
    EXPECT_EQ(1, KESTBDbDeprecatedGet(handles[0])) << "the replaced files are marked for other holders";
    EXPECT_EQ(1, KESTBDbDeprecatedGet(handles[1]));

    paths[0] = "/tmp/missing";
    // A path that cannot be stat'ed also leads to a rebuild, and the log records the errno text.
    EXPECT_EQ(1, check());
    EXPECT_TRUE(kest::log::captured_contains("stat(/tmp/missing) failed, so rebuild db. (errno=No such file"));
}

TEST_F(CheckTest, ReplacedFileOnlyReopens) {
    // Another process renamed a rebuilt file over the one this set holds.
    ASSERT_EQ(0, ::rename(records[0].c_str(), "/tmp/.db.old.0844"));
    {
        KESTBDB *other = KESTBDbOpen(records[0].c_str(), O_RDWR | O_CREAT, 0);
        ASSERT_NE(nullptr, other);
        for (int n = 0; n < 200; ++n) set(other, "KEY" + std::to_string(n), std::string(40, 'v'));
        KESTBDbClose(other);
    }
    // The handle still holds the old inode, while the path now names another full record file: the
    // set is reopened, not rebuilt.
    EXPECT_EQ(1, check());
    EXPECT_EQ(0, rebuilds);
    EXPECT_EQ(1, reopens);
}

TEST_F(CheckTest, DeprecatedMarkerOnlyReopens) {
    // A file marked deprecated by another holder is reopened, not rebuilt.
    ASSERT_EQ(0, KESTBDbDeprecatedSet(handles[1], 1));
    EXPECT_EQ(1, check());
    EXPECT_EQ(0, rebuilds);
    EXPECT_EQ(1, reopens);
}

TEST_F(CheckTest, ChangedTextFileRebuilds) {
    struct stat status;
    ::stat("/etc/two", &status);
    // Both times are set 10 seconds back at nanosecond 0, so the text file no longer matches its
    // stamp.
    struct timespec times[2] = {{status.st_mtime - 10, 0}, {status.st_mtime - 10, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, "/etc/two", times, 0));
    EXPECT_EQ(1, check());
    EXPECT_EQ(1, rebuilds);

    // From here on the rebuild callback fails.
    rebuild_result = -1;
    for (KESTBDB *handle : handles) ASSERT_EQ(0, KESTBDbDeprecatedSet(handle, 0));
    // Sync time 1 no longer matches /etc/one, so the check takes the rebuild path again and gets
    // the failing callback.
    ASSERT_EQ(0, KESTBDbConfSyncTimeSet(handles[0], 1));
    EXPECT_EQ(-1, check()) << "a failed rebuild fails the check";
    EXPECT_EQ(0, KESTBDbDeprecatedGet(handles[0])) << "and marks nothing";
}

// The marker holds 4 bytes: a time past 2038 is kept as its low 32 bits,
// the same on both sides of the comparison, so such a file stays fresh and
// a change of it is still seen (also where time_t was 32 bits wide).
TEST_F(CheckTest, TextFileDatedPast2038) {
    const time_t later = time_t{INT32_MAX} + 1000;
    struct timespec times[2] = {{later, 0}, {later, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, "/etc/two", times, 0));
    struct stat status;
    ASSERT_EQ(0, ::stat("/etc/two", &status));
    ASSERT_EQ(0, kest::bdb::set_text_stamp(handles[1], &status));
    EXPECT_EQ(0, check());
    EXPECT_EQ(0, rebuilds + reopens);

    // Ten seconds later the low 32 bits differ as well, so the change is seen.
    times[0].tv_sec = times[1].tv_sec = later + 10;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, "/etc/two", times, 0));
    EXPECT_EQ(1, check());
    EXPECT_EQ(1, rebuilds);
}

TEST_F(CheckTest, UnfinishedFileRebuildsAndMissingTextFileFails) {
    // A builder killed before it stored the sync time.
    ASSERT_EQ(0, KESTBDbDelete(handles[0], "#KEST@SYNC@TIME", 15));
    EXPECT_EQ(1, check());
    EXPECT_EQ(1, rebuilds);

    for (KESTBDB *handle : handles) ASSERT_EQ(0, KESTBDbDeprecatedSet(handle, 0));
    struct stat status;
    ::stat("/etc/one", &status);
    ASSERT_EQ(0, kest::bdb::set_text_stamp(handles[0], &status));
    ::unlink("/etc/two");
    EXPECT_EQ(-1, check());
    EXPECT_EQ(ERR_KLIB_NO_DEVICE, KLIBErrGet()) << "0x0600: a text file does not exist";
}

}  // namespace
