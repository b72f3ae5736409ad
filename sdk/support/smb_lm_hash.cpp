// The LAN Manager password hash of the SMB protocol.
#include <nettle/des.h>

#include <kest/codepage.h>
#include <kest/error.h>
#include <kest/password.h>
#include <kest/unicode.h>

#include <cstdint>
#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/smb_hash.hpp"

namespace {

constexpr int kTextSize = 128;
constexpr uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

// Spreads 56 key bits over eight bytes, seven to a byte; the lowest bit of
// each byte is DES parity and takes no part in the key.
void expand_key(const uint8_t *seven, uint8_t *key) {
    key[0] = seven[0] >> 1;
    key[1] = static_cast<uint8_t>(((seven[0] & 0x01) << 6) | (seven[1] >> 2));
    key[2] = static_cast<uint8_t>(((seven[1] & 0x03) << 5) | (seven[2] >> 3));
    key[3] = static_cast<uint8_t>(((seven[2] & 0x07) << 4) | (seven[3] >> 4));
    key[4] = static_cast<uint8_t>(((seven[3] & 0x0F) << 3) | (seven[4] >> 5));
    key[5] = static_cast<uint8_t>(((seven[4] & 0x1F) << 2) | (seven[5] >> 6));
    key[6] = static_cast<uint8_t>(((seven[5] & 0x3F) << 1) | (seven[6] >> 7));
    key[7] = seven[6] & 0x7F;
    for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(key[i] << 1);
}

void encrypt_magic(const uint8_t *seven, uint8_t *out) {
    uint8_t key[DES_KEY_SIZE];
    expand_key(seven, key);
    des_ctx ctx;
    // Short passwords give weak keys (all zero bits): nettle reports them but
    // still sets them up, and the hash needs them as they are.
    (void)nettle_des_set_key(&ctx, key);
    nettle_des_encrypt(&ctx, DES_BLOCK_SIZE, out, kMagic);
}

}  // namespace

extern "C" {

int KLIBEncodingSmbLMHash(const char *szPassword, unsigned char *pOut, int cbOut) {
    if (!kest::smb_hash_arguments_valid(szPassword, pOut, cbOut, KEST_HERE)) return -1;
    char upper[kTextSize];
    int length = KLIBUnicodeUTF8StrUpper(szPassword, upper, sizeof upper);
    if (length < 0) return -1;
    if (length >= kTextSize) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }
    int index = 0;
    if (KESTCodePageGet(KEST_CODEPAGE_WINDOWS, &index) < 0) return -1;
    char converted[kTextSize];
    length = KLIBUnicodeStrUTF8ToCP(index, upper, converted, sizeof converted);
    if (length < 0) return -1;
    if (length >= kTextSize) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }
    uint8_t fourteen[14] = {};
    std::memcpy(fourteen, converted, length < 14 ? static_cast<size_t>(length) : sizeof fourteen);
    encrypt_magic(fourteen, pOut);
    encrypt_magic(fourteen + 7, pOut + 8);
    return 0;
}

}  // extern "C"
