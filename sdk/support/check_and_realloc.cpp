// Growable caller buffers: a pointer and a recorded size owned by the caller.
#include <kest/szlist.h>
#include <syslog.h>

#include <cerrno>
#include <cstdlib>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

extern "C" {

int KESTCheckAndRealloc(void **ppData, int *pcbAlloc, int cbNeed) {
    // A negative size would reach the allocator as a huge request.
    if (!ppData || !pcbAlloc || cbNeed <= 0 || (*ppData && *pcbAlloc <= 0)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (!*ppData) {
        void *data = std::calloc(1, static_cast<size_t>(cbNeed));
        if (!data) {
            int saved = errno;
            kest_syslog(LOG_ERR, "%s:%d NULL == *ppData, NULL == malloc(%d). errno=%d/%m", KEST_HERE, cbNeed, saved);
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return -1;
        }
        *ppData = data;
        *pcbAlloc = cbNeed;
        return 0;
    }
    if (*pcbAlloc < cbNeed) {
        void *data = std::realloc(*ppData, static_cast<size_t>(cbNeed));
        if (!data) {
            int saved = errno;
            kest_syslog(LOG_ERR, "%s:%d NULL != *ppData, cbNeed=[%d] > *pcbAlloc=[%d]. errno=%d/%m", KEST_HERE, cbNeed,
                        *pcbAlloc, saved);
            // The caller is told to forget the buffer, so it must not leak.
            std::free(*ppData);
            *ppData = nullptr;
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return -1;
        }
        *ppData = data;
        *pcbAlloc = cbNeed;
    }
    return 0;
}

}  // extern "C"
