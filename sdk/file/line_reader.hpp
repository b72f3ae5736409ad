// Internal: reads a text file line by line into one growing buffer, so lines
// have no length limit.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kest::file {

class LineReader {
public:
    explicit LineReader(FILE *in) : in_(in) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader() { std::free(buffer_); }

    // Reads the next line with its newline, if it has one. False at end of
    // file or when the read fails (tell them apart with at_end()).
    bool next() {
        length_ = ::getline(&buffer_, &capacity_, in_);
        return length_ >= 0;
    }

    // The line as read, NUL-terminated; it may hold NUL bytes of its own.
    char *data() const { return buffer_; }
    size_t length() const { return length_ > 0 ? static_cast<size_t>(length_) : 0; }
    std::string_view line() const { return {buffer_, length()}; }
    bool ends_with_newline() const { return length_ > 0 && buffer_[length_ - 1] == '\n'; }

    // True when reading stopped because the stream was exhausted rather than
    // because a read failed.
    bool at_end() const { return std::feof(in_) && !std::ferror(in_); }

private:
    FILE *in_;
    char *buffer_ = nullptr;
    size_t capacity_ = 0;
    ssize_t length_ = -1;
};

}  // namespace kest::file
