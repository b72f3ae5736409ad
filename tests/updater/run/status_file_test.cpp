/*
 * Drives the status file through UPDTSetProgress, UPDTSetProgressOnChange and UPDTWriteStatusFile.
 * A record is its text followed by six spaces, written over the start of the file without
 * truncating it, and refused while another open file holds an exclusive flock on it. The tests
 * check the bytes left in the file and the return codes for a busy lock (-2), a failed open or
 * null argument (-1) and a failed flush (-3). Through a FIFO ProgressRecorder they also check
 * which calls actually write: a record equal to the file's last one is skipped, and a refused one
 * is tried again on the next call.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/support/raii.hpp"
#include "updater/run/progress_recorder.hpp"
#include "updater/run/report.hpp"

using kest::testing::ApplianceTest;
using kest::testing::ProgressRecorder;
using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::stage_records;
using kest::testing::write_file;

namespace {

class StatusFileTest : public ApplianceTest {};

// The first record creates the file; 'A', 0 gives the ten bytes A:0: and six spaces.
TEST_F(StatusFileTest, FirstRecordCreatesTheFile) {
    ASSERT_FALSE(file_exists(kUPDTProgressFile));
    EXPECT_EQ(0, UPDTSetProgress('A', 0));
    EXPECT_EQ("A:0:      ", read_file(kUPDTProgressFile));
}

TEST_F(StatusFileTest, RecordsOverwriteInPlaceWithoutTruncating) {
    // Each record: its own text, then what the longer earlier ones left.
    struct Step {
        char stage;
        int percent;
        const char *file;
    } steps[] = {
        {'A', 100, "A:100:      "},
        {'P', 0, "P:0:        "},
        {'P', 35, "P:35:       "},
        {'A', -24, "A:-24:      "},
        {'R', 0, "R:0:       "
                 " "},
    };
    // After A:100 (twelve bytes), P:0 writes ten bytes and keeps the old record's last two spaces,
    // so the file stays at twelve bytes.
    for (const Step &step : steps) {
        EXPECT_EQ(0, UPDTSetProgress(step.stage, step.percent));
        EXPECT_EQ(step.file, read_file(kUPDTProgressFile)) << step.stage << step.percent;
    }
}

TEST_F(StatusFileTest, ReadersTakeTheTextUpToTheSecondColon) {
    write_file(kUPDTProgressFile, std::string(40, '#'));
    ASSERT_EQ(0, UPDTSetProgress('C', 100));
    std::string content = read_file(kUPDTProgressFile);
    // Only the first twelve bytes change; the 28 hash characters after them stay.
    EXPECT_EQ(40u, content.size()) << "never truncated";
    EXPECT_EQ("C:100:      ", content.substr(0, 12));
}

TEST_F(StatusFileTest, BusyLockSkipsTheRecord) {
    write_file(kUPDTProgressFile, "A:10:      ");
    // The lock is held through another open file, so the updater's own flock on the file is
    // refused.
    kest::UniqueFd holder{::open(kUPDTProgressFile, O_RDONLY)};
    ASSERT_TRUE(holder);
    ASSERT_EQ(0, ::flock(holder.get(), LOCK_EX | LOCK_NB));

    // A single direct write is refused with -2 too.
    EXPECT_EQ(-2, UPDTWriteStatusFile(kUPDTProgressFile, "P:0:      ", 0));

    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(-2, UPDTSetProgress('P', 0));
    auto waited = std::chrono::steady_clock::now() - started;
    // Twenty refused retries, each followed by a 337 us pause.
    EXPECT_GE(waited, std::chrono::microseconds(20 * 337));
    // The refused record leaves the old one in place.
    EXPECT_EQ("A:10:      ", read_file(kUPDTProgressFile));

    ::flock(holder.get(), LOCK_UN);
    // Once the lock is released, P:0 overwrites the eleven-byte A:10 record and keeps its last
    // space.
    EXPECT_EQ(0, UPDTSetProgress('P', 0));
    EXPECT_EQ("P:0:       ", read_file(kUPDTProgressFile));
}

TEST_F(StatusFileTest, OpenAndWriteFailures) {
    // A missing folder, a null path and a null text each give -1.
    EXPECT_EQ(-1, UPDTWriteStatusFile("/tmp/missing/dir/progress", "A:0:      ", 1));
    EXPECT_EQ(-1, UPDTWriteStatusFile(nullptr, "A:0:      ", 1));
    EXPECT_EQ(-1, UPDTWriteStatusFile(kUPDTProgressFile, nullptr, 1));
    // A device that takes no data: the buffered write shows its error at the flush.
    EXPECT_EQ(-3, UPDTWriteStatusFile("/dev/full", "A:0:      ", 1));
}

TEST_F(StatusFileTest, RecordEqualToTheLastOneWrittenIsNotWrittenAgain) {
    // The progress file as a FIFO shows every write the updater makes.
    ProgressRecorder progress;
    // Five calls, two writes: the repeated 60 and 61 are skipped.
    for (int percent : {60, 60, 60, 61, 61}) EXPECT_EQ(0, UPDTSetProgress('P', percent));
    EXPECT_EQ(stage_records('P', {60, 61}), progress.take());

    // Another writer's record changes the file: the same record is written again.
    EXPECT_EQ(0, UPDTWriteStatusFile(kUPDTProgressFile, "C:0:      ", 1));
    // The file now holds C:0, so P:61 no longer matches it and is written again.
    EXPECT_EQ(0, UPDTSetProgress('P', 61));
    EXPECT_EQ((std::vector<std::string>{"C:0", "P:61"}), progress.take());
}

TEST_F(StatusFileTest, RecordIsWrittenAgainIntoAReplacedFile) {
    ASSERT_EQ(0, UPDTSetProgress('P', 70));
    ASSERT_EQ(0, ::unlink(kUPDTProgressFile));
    // The same record is written again once the file it went to has been removed.
    EXPECT_EQ(0, UPDTSetProgress('P', 70));
    EXPECT_EQ("P:70:      ", read_file(kUPDTProgressFile));

    // A record that could not be written is tried again the next time.
    kest::UniqueFd holder{::open(kUPDTProgressFile, O_RDONLY)};
    ASSERT_EQ(0, UPDTSetProgress('P', 75));
    ASSERT_EQ(0, ::flock(holder.get(), LOCK_EX | LOCK_NB));
    // P:80 is refused on the lock; the next P:80 is written although it equals the last record
    // tried.
    EXPECT_EQ(-2, UPDTSetProgress('P', 80));
    ::flock(holder.get(), LOCK_UN);
    EXPECT_EQ(0, UPDTSetProgress('P', 80));
    EXPECT_EQ("P:80:      ", read_file(kUPDTProgressFile));
}

TEST_F(StatusFileTest, PerChunkReportsWriteOnlyANewPercentage) {
    ProgressRecorder progress;
    // Only a new percentage is written: six calls, three records.
    for (int percent : {60, 60, 60, 61, 61, 62}) EXPECT_EQ(0, UPDTSetProgressOnChange('P', percent));
    EXPECT_EQ(stage_records('P', {60, 61, 62}), progress.take());

    // Nothing looks at the file for the same percentage: a record another
    // writer left stays until the percentage moves on.
    EXPECT_EQ(0, UPDTWriteStatusFile(kUPDTProgressFile, "C:0:      ", 1));
    // A repeated percentage writes nothing even though the file now holds another writer's record.
    EXPECT_EQ(0, UPDTSetProgressOnChange('P', 62));
    EXPECT_EQ(0, UPDTSetProgressOnChange('P', 63));
    EXPECT_EQ((std::vector<std::string>{"C:0", "P:63"}), progress.take());
}

TEST_F(StatusFileTest, PerChunkReportRetriesARecordThatWasNotWritten) {
    ASSERT_EQ(0, UPDTSetProgress('P', 70));
    kest::UniqueFd holder{::open(kUPDTProgressFile, O_RDONLY)};
    ASSERT_EQ(0, ::flock(holder.get(), LOCK_EX | LOCK_NB));
    EXPECT_EQ(-2, UPDTSetProgressOnChange('P', 71));
    ::flock(holder.get(), LOCK_UN);
    // A percentage refused on the lock does not count as reported: the same 71 is written on the
    // next call.
    EXPECT_EQ(0, UPDTSetProgressOnChange('P', 71));
    EXPECT_EQ("P:71:      ", read_file(kUPDTProgressFile));
}

}  // namespace
