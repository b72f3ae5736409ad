// One-line Base64 (standard alphabet, "=" padding, no line breaks).
//
// The encoder's stop at a group that starts with a zero byte, and its
// encoding of the zero byte a caller hands it as the last of a group, are part
// of the stored form of rsync secrets and backup passwords: other programs
// decode what is written here, so both stay as they are.
#include <cstring>

#include <kest/str.h>

#include "sdk/support/base64.hpp"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kLineSize = 2048;
// Four characters for every started group of three, and the NUL.
constexpr int kMaxEncodedInput = (kLineSize - 1) / 4 * 3;

char encoded_line[kLineSize];

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

namespace kest {

int base64_encode(const void *data, int n, bool stop_at_zero_group, char *out) {
    const auto *in = static_cast<const unsigned char *>(data);
    char *w = out;
    for (int i = 0; i < n && !(stop_at_zero_group && in[i] == 0); i += 3) {
        int left = n - i;
        unsigned group = static_cast<unsigned>(in[i]) << 16;
        if (left > 1) group |= static_cast<unsigned>(in[i + 1]) << 8;
        if (left > 2) group |= in[i + 2];
        w[0] = kAlphabet[(group >> 18) & 63];
        w[1] = kAlphabet[(group >> 12) & 63];
        w[2] = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        w[3] = left > 2 ? kAlphabet[group & 63] : '=';
        w += 4;
    }
    *w = '\0';
    return static_cast<int>(w - out);
}

}  // namespace kest

extern "C" {

const char *SzBase64EncodeOneLine(const void *data, int n) {
    if (!data || n < 0 || n > kMaxEncodedInput) return nullptr;
    std::memset(encoded_line, 0, sizeof encoded_line);
    kest::base64_encode(data, n, true, encoded_line);
    return encoded_line;
}

int Base64Decode(const char *text, int n, void *out, int *outsize) {
    int capacity = (out && outsize && *outsize > 0) ? *outsize : 0;
    auto *bytes = static_cast<unsigned char *>(out);
    int stored = 0;
    // Decoding goes on when the output is full, so the result still tells
    // whether the whole text is valid.
    auto store = [&](unsigned value) {
        if (stored < capacity) bytes[stored++] = static_cast<unsigned char>(value);
    };

    int consumed = 0;  // characters taken in complete groups
    while (text && n - consumed >= 2) {
        const char *g = text + consumed;
        int remaining = n - consumed;
        int c0 = sextet(g[0]);
        int c1 = sextet(g[1]);
        if (c0 < 0 || c1 < 0) break;
        store((c0 << 2) | (c1 >> 4));
        if (remaining == 2) break;
        if (g[2] == '=') {
            if (remaining == 4 && g[3] == '=') consumed += 4;
            break;
        }
        int c2 = sextet(g[2]);
        if (c2 < 0) break;
        store(((c1 & 15) << 4) | (c2 >> 2));
        if (remaining == 3) break;
        if (g[3] == '=') {
            if (remaining == 4) consumed += 4;
            break;
        }
        int c3 = sextet(g[3]);
        if (c3 < 0) break;
        store(((c2 & 3) << 6) | c3);
        consumed += 4;
    }
    if (outsize) *outsize = stored;
    return text && n >= 0 && consumed == n ? 1 : 0;
}

}  // extern "C"
