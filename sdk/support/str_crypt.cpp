// The reversible password scrambler: the rotor machine of crypt(1).
#include <crypt.h>
#include <syslog.h>

#include <kest/error.h>
#include <kest/password.h>

#include <kest/file.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

constexpr int kRotorSize = 256;
constexpr int kMask = kRotorSize - 1;
constexpr size_t kKeyLength = 13;  // a traditional DES crypt(3) result

struct Rotors {
    std::array<uint8_t, kRotorSize> t1;  // the rotor
    std::array<uint8_t, kRotorSize> t2;  // its inverse
    std::array<uint8_t, kRotorSize> t3;  // the reflector: an involution without fixed points
};

struct SetUp {
    char key_text[64];
    char salt[8];
    uint32_t seed;
};

// The set-up is a factory setting of the firmware, not a constant of the
// program, so that no build carries it and every program reads the same one.
bool read_set_up(SetUp &set_up) {
    char seed[16];
    // Read lengths count the NUL: the salt is exactly two characters.
    if (KLIBFileGetKeyValue(KEST_STRCRYPT_SETTINGS, KEST_STRCRYPT_KEY_TEXT_KEY, set_up.key_text,
                            sizeof set_up.key_text, 0) <= 0 ||
        KLIBFileGetKeyValue(KEST_STRCRYPT_SETTINGS, KEST_STRCRYPT_SALT_KEY, set_up.salt, sizeof set_up.salt, 0) != 3 ||
        KLIBFileGetKeyValue(KEST_STRCRYPT_SETTINGS, KEST_STRCRYPT_SEED_KEY, seed, sizeof seed, 0) <= 0)
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(seed, &end, 10);
    if (errno != 0 || *end != '\0' || seed[0] == '-' || value > UINT32_MAX) return false;
    set_up.seed = static_cast<uint32_t>(value);
    return true;
}

// crypt(1)'s set-up, with this system's key and seed. The seed arithmetic is
// that of a 32-bit signed long, as on the appliance.
bool build_rotors(const SetUp &set_up, Rotors &rotors) {
    auto data = std::make_unique<crypt_data>();
    const char *key = crypt_r(set_up.key_text, set_up.salt, data.get());
    if (!key || key[0] == '*' || std::strlen(key) != kKeyLength) return false;

    uint32_t seed = set_up.seed;
    for (size_t i = 0; i < kKeyLength; ++i) seed = seed * static_cast<uint8_t>(key[i]) + static_cast<uint32_t>(i);
    for (int i = 0; i < kRotorSize; ++i) {
        rotors.t1[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        rotors.t3[static_cast<size_t>(i)] = 0;
    }
    for (int i = 0; i < kRotorSize; ++i) {
        seed = 5 * seed + static_cast<uint8_t>(key[i % kKeyLength]);
        auto random = static_cast<uint32_t>(static_cast<int32_t>(seed) % 65521);
        int k = kRotorSize - 1 - i;
        int ic = static_cast<int>((random & kMask) % static_cast<uint32_t>(k + 1));
        random >>= 8;
        std::swap(rotors.t1[static_cast<size_t>(k)], rotors.t1[static_cast<size_t>(ic)]);
        // A position paired with 0 also reads 0; those lie above k by now.
        if (rotors.t3[static_cast<size_t>(k)] != 0) continue;
        ic = static_cast<int>((random & kMask) % static_cast<uint32_t>(k));
        while (rotors.t3[static_cast<size_t>(ic)] != 0) ic = (ic + 1) % k;
        rotors.t3[static_cast<size_t>(k)] = static_cast<uint8_t>(ic);
        rotors.t3[static_cast<size_t>(ic)] = static_cast<uint8_t>(k);
    }
    for (int i = 0; i < kRotorSize; ++i) rotors.t2[rotors.t1[static_cast<size_t>(i)]] = static_cast<uint8_t>(i);
    return true;
}

}  // namespace

extern "C" {

int KESTStrCryptBytes(const void *pIn, int cbIn, char *pOut, int cbOut) {
    if (!pIn || !pOut || cbIn < 0) {
        kest_syslog(LOG_ERR, "%s %s(%d): wrong parameters", __FILE_NAME__, "KESTStrCrypt", __LINE__);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (cbOut <= cbIn) {
        kest_syslog(LOG_ERR, "%s %s(%d): iLen is not enough!!", __FILE_NAME__, "KESTStrCrypt", __LINE__);
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memset(pOut, 0, static_cast<size_t>(cbOut));
    SetUp set_up;
    if (!read_set_up(set_up)) {
        kest_syslog(LOG_ERR, "%s %s(%d): no scrambler set-up in %s", __FILE_NAME__, "KESTStrCrypt", __LINE__,
                    KEST_STRCRYPT_SETTINGS);
        KEST_ERR(ERR_KLIB_NOT_FOUND);
        return -1;
    }
    Rotors rotors;
    if (!build_rotors(set_up, rotors)) {
        kest_syslog(LOG_ERR, "%s %s(%d): crypt() failed", __FILE_NAME__, "KESTStrCrypt", __LINE__);
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }
    const auto *in = static_cast<const uint8_t *>(pIn);
    int n1 = 0;
    int n2 = 0;
    for (int i = 0; i < cbIn; ++i) {
        int c = rotors.t1[static_cast<size_t>((in[i] + n1) & kMask)];
        c = rotors.t3[static_cast<size_t>((c + n2) & kMask)];
        c = rotors.t2[static_cast<size_t>((c - n2) & kMask)];
        pOut[i] = static_cast<char>(static_cast<uint8_t>(c - n1));
        if (++n1 == kRotorSize) {
            n1 = 0;
            if (++n2 == kRotorSize) n2 = 0;
        }
    }
    return 0;
}

int KESTStrCrypt(const char *szIn, char *pOut, int cbOut) {
    return KESTStrCryptBytes(szIn, szIn ? static_cast<int>(std::strlen(szIn)) : 0, pOut, cbOut);
}

}  // extern "C"
