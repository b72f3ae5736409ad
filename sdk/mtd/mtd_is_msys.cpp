// Which kind of flash the appliance carries (appliance kernel call).
#include <cstdint>

#include <kest/mtd.h>

#include "platform/platform.hpp"

extern "C" int KESTMTDIsMSys(void) {
    // Only bit 0 of the first word is defined; the room after it is spare
    // for a kernel that answers more.
    uint32_t words[4] = {};
    long result = kest::platform::kernel_call(KESTMTD_SYSCALL_FLASH_TYPE, reinterpret_cast<long>(words));
    return result == 0 && (words[0] & 1u) ? 1 : 0;
}
