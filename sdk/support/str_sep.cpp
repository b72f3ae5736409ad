// Splitting text into tokens and key-value pairs.
#include <cstring>

#include <kest/str.h>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

namespace {

// A copy of the caller's text to cut up; empty, with 0x0200 set, when memory
// runs out.
kest::UniqueMalloc<char> copy_to_cut(const char *s) {
    kest::UniqueMalloc<char> copy{strdup(s)};
    if (!copy) KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
    return copy;
}

// Splits a copy of `s` as strsep(3) does and appends the tokens to the list;
// the caller's text is never modified.
int split_into_list(const char *s, const char *delims, KLIBSzList **list, bool keep_empty) {
    if (!s || !delims || !list || !*list) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueMalloc<char> copy = copy_to_cut(s);
    if (!copy) return -1;
    int count = 0;
    char *cursor = copy.get();
    while (cursor) {
        char *token = strsep(&cursor, delims);
        if (!keep_empty && *token == '\0') continue;
        if (KLIBSzListPush(list, token) < 0) return -1;
        ++count;
    }
    return count;
}

}  // namespace

extern "C" {

char *KLIBStrSepNonEmpty(char **cursor, const char *delims) {
    if (!cursor || !*cursor || !**cursor || !delims) return nullptr;
    while (*cursor) {
        char *token = strsep(cursor, delims);
        if (*token) return token;
    }
    return nullptr;
}

int KLIBStrSep(const char *s, const char *delims, KLIBSzList **list) {
    return split_into_list(s, delims, list, true);
}

int KLIBStrTok(const char *s, const char *delims, KLIBSzList **list) {
    return split_into_list(s, delims, list, false);
}

int KLIBStrSepPair(const char *s, KLIBSzList **list) {
    if (!s || !list) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueMalloc<char> copy = copy_to_cut(s);
    if (!copy) return -1;
    char *key = copy.get();
    char *equals = std::strchr(key, '=');
    if (equals) *equals = '\0';
    if (KLIBStrTrimSpace(key, nullptr) <= 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // A value pushed after a lost key would be read as the key.
    if (KLIBSzListPush(list, key) < 0) return -1;
    if (!equals) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    char *value = equals + 1;
    KLIBStrTrimSpace(value, nullptr);
    return KLIBSzListPush(list, value) < 0 ? -1 : 0;
}

}  // extern "C"
