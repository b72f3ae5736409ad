// Joining strings into a caller's growable buffer.
#include <syslog.h>

#include <climits>
#include <cstring>

#include <kest/str.h>

#include "sdk/support/check_and_realloc.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

extern "C" {

int KLIBStrJoin(const char *const *array, int count, const char *sep, char **buffer, int *size) {
    if (!array || count <= 0 || !sep || !buffer || !size || (*buffer && *size <= 0)) {
        kest_syslog(LOG_ERR, "%s:%d Bad parameters!!", KEST_HERE);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Lengths are measured once, for sizing, and reused for writing.
    kest::UniqueMalloc<size_t> lengths{static_cast<size_t *>(std::malloc(sizeof(size_t) * static_cast<size_t>(count)))};
    if (!lengths) {
        kest_syslog(LOG_ERR, "%s:%d Out of memory!!", KEST_HERE);
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    const size_t sep_length = std::strlen(sep);
    size_t total = 0;  // every element followed by a separator
    for (int i = 0; i < count; ++i) {
        if (!array[i]) continue;
        lengths.get()[i] = std::strlen(array[i]);
        total += lengths.get()[i] + sep_length;
    }
    if (total == 0) {
        kest_syslog(LOG_ERR, "%s:%d The input array is empty!!", KEST_HERE);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // The last separator is never written, so the text and its NUL need
    // exactly this much.
    size_t needed = total - sep_length + 1;
    if (needed > INT_MAX) {
        kest_syslog(LOG_ERR, "%s:%d Out of memory!!", KEST_HERE);
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    if (kest::check_and_realloc(*buffer, *size, static_cast<int>(needed)) < 0) {
        kest_syslog(LOG_ERR, "%s:%d Out of memory!!", KEST_HERE);
        return -1;
    }

    std::memset(*buffer, 0, static_cast<size_t>(*size));
    char *w = *buffer;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        if (!array[i]) continue;
        if (!first) {
            std::memcpy(w, sep, sep_length);
            w += sep_length;
        }
        first = false;
        std::memcpy(w, array[i], lengths.get()[i]);
        w += lengths.get()[i];
    }
    *w = '\0';
    return 0;
}

}  // extern "C"

