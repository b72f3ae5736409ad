// Reading the boot loader's FIS directory from its MTD partition.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <kest/mtd.h>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

extern "C" int KESTMTDGetPartitionInfo(const char *szDevice, void *pBuffer, int cbBuffer, int *pcbData) {
    // A size query passes neither buffer nor size; anything else needs both.
    bool size_query = !pBuffer && cbBuffer == 0;
    if (!szDevice || !pcbData || (!size_query && (!pBuffer || cbBuffer <= 0))) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueFd device(::open(szDevice, O_RDONLY));
    if (!device) {
        kest_syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }

    auto *out = static_cast<unsigned char *>(pBuffer);
    unsigned char entry[KESTMTD_FIS_ENTRY_SIZE];
    int count = 0;
    for (;;) {
        // A directory that runs to the end of its partition without an empty
        // slot is damaged: the short read at the end reports it.
        errno = 0;
        ssize_t got = ::read(device.get(), entry, sizeof entry);
        if (got != static_cast<ssize_t>(sizeof entry)) {
            kest_syslog(LOG_ERR, "%s(%d): failed to read from %s(errno = %d)", __func__, __LINE__, szDevice, errno);
            KEST_ERR(ERR_KLIB_READ);
            return -1;
        }
        if (entry[0] == KESTMTD_FIS_EMPTY_SLOT) break;
        // The byte count is an int: a directory that large is no directory.
        bool too_many = count >= INT_MAX / KESTMTD_FIS_ENTRY_SIZE - 1;
        if (too_many || (out && (count + 1) * KESTMTD_FIS_ENTRY_SIZE > cbBuffer)) {
            kest_syslog(LOG_ERR, "%s(%d): not enough memory", __func__, __LINE__);
            KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
            return -1;
        }
        if (out) std::memcpy(out + count * KESTMTD_FIS_ENTRY_SIZE, entry, sizeof entry);
        ++count;
    }
    *pcbData = count * KESTMTD_FIS_ENTRY_SIZE;
    return count;
}
