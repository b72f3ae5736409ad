// Internal: the Base64 encoder behind SzBase64EncodeOneLine.
#pragma once

namespace kest {

// Bytes of Base64 text, NUL included, for `n` bytes of data.
constexpr int base64_encoded_size(int n) { return (n + 2) / 3 * 4 + 1; }

// Encodes `n` bytes of `data` as one line of Base64 into `out` (of at least
// base64_encoded_size(n) bytes), NUL-terminated. With `stop_at_zero_group`
// encoding ends at a group of three that starts with a zero byte, the stored
// form SzBase64EncodeOneLine keeps. Returns the text's length.
int base64_encode(const void *data, int n, bool stop_at_zero_group, char *out);

}  // namespace kest
