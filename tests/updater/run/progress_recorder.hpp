// Test support: every record the updater writes to the progress file, in
// order. The progress file is made a FIFO: each record is one write of a
// dozen bytes, which the pipe keeps until the test reads them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/support/raii.hpp"
#include "updater/run/report.hpp"

namespace kest::testing {

class ProgressRecorder {
public:
    ProgressRecorder() {
        ::unlink(kUPDTProgressFile);
        EXPECT_EQ(0, ::mkfifo(kUPDTProgressFile, 0600));
        reader_.reset(::open(kUPDTProgressFile, O_RDONLY | O_NONBLOCK));
        EXPECT_TRUE(reader_);
    }
    ~ProgressRecorder() { ::unlink(kUPDTProgressFile); }

    // The records written since the last call, as "P:60".
    std::vector<std::string> take() {
        std::string data;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(reader_.get(), buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
        std::vector<std::string> records;
        static const std::regex record("([A-Z]:-?[0-9]+): {6}");
        for (std::sregex_iterator it(data.begin(), data.end(), record), end; it != end; ++it)
            records.push_back((*it)[1]);
        return records;
    }

private:
    UniqueFd reader_;
};

// "P:60", "P:65", ... for the given percentages.
inline std::vector<std::string> stage_records(char stage, std::initializer_list<int> percents) {
    std::vector<std::string> records;
    for (int percent : percents) records.push_back(std::string(1, stage) + ":" + std::to_string(percent));
    return records;
}

// The records the progress file receives when the parts are reported in
// turn: a record equal to the one written before it is not written again.
inline std::vector<std::string> records_written(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto &part : parts) {
        for (const std::string &record : part)
            if (all.empty() || all.back() != record) all.push_back(record);
    }
    return all;
}

}  // namespace kest::testing
