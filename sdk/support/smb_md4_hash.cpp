// The NT password hash of the SMB protocol: MD4 of the UTF-16LE password.
#include <nettle/md4.h>
#include <syslog.h>

#include <kest/error.h>
#include <kest/password.h>

#include <cstdint>

#include "sdk/support/error.hpp"
#include "sdk/support/smb_hash.hpp"
#include "sdk/support/log.hpp"

namespace {

constexpr int kMaxUnits = 127;

// Decodes one UTF-8 sequence of one to three bytes at `p` (a character of
// the Basic Multilingual Plane). Returns the number of bytes taken, or 0 for
// an invalid, overlong or surrogate sequence and for a four-byte one.
int decode_bmp(const unsigned char *p, uint16_t *unit) {
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    if (p[0] < 0x80) {
        *unit = p[0];
        return 1;
    }
    if (p[0] >= 0xC2 && p[0] <= 0xDF && continuation(p[1])) {
        *unit = static_cast<uint16_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
        return 2;
    }
    if ((p[0] & 0xF0) == 0xE0 && continuation(p[1]) && continuation(p[2])) {
        uint16_t value = static_cast<uint16_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
        if (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF)) return 0;
        *unit = value;
        return 3;
    }
    return 0;
}

}  // namespace

extern "C" {

int KLIBEncodingSmbMD4Hash(const char *szPassword, unsigned char *pOut, int cbOut) {
    if (!kest::smb_hash_arguments_valid(szPassword, pOut, cbOut, KEST_HERE)) return -1;
    uint8_t utf16le[2 * kMaxUnits];
    int units = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(szPassword);
    while (*p && units < kMaxUnits) {
        uint16_t unit = 0;
        int taken = decode_bmp(p, &unit);
        if (taken == 0) {
            // The password itself never goes to the log.
            kest_syslog(LOG_ERR, "%s:%d Bad UTF-8 character after [%d]-th character of string", KEST_HERE, units);
            KEST_ERR(ERR_KLIB_SYSTEM);
            return -1;
        }
        utf16le[2 * units] = static_cast<uint8_t>(unit & 0xFF);
        utf16le[2 * units + 1] = static_cast<uint8_t>(unit >> 8);
        ++units;
        p += taken;
    }
    md4_ctx ctx;
    nettle_md4_init(&ctx);
    nettle_md4_update(&ctx, static_cast<size_t>(2 * units), utf16le);
    nettle_md4_digest(&ctx, KEST_SMB_HASH_SIZE, pOut);
    return 0;
}

}  // extern "C"
