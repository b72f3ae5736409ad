// Internal: a growable buffer for keys and values read from a record file.
#pragma once

#include <cstdlib>

namespace kest::account {

struct RecordBuffer {
    void *data = nullptr;
    int size = 0;  // after a read: the length of the key or value read

    RecordBuffer() = default;
    RecordBuffer(const RecordBuffer &) = delete;
    RecordBuffer &operator=(const RecordBuffer &) = delete;
    ~RecordBuffer() { std::free(data); }

    char *text() const { return static_cast<char *>(data); }
    // True when what was read is a NUL-terminated text, as every name key
    // and every line value of the account databases is.
    bool is_text() const { return data && size > 0 && text()[size - 1] == '\0'; }
};

}  // namespace kest::account
