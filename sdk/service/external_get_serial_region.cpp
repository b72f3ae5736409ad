// The sales region letter of the factory serial number.
#include <syslog.h>

#include <kest/serial.h>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// The region letter's position in the factory serial number.
constexpr int kRegionIndex = 4;

}  // namespace

extern "C" int KESTGetSerialRegion(void) {
    char serial[16];
    if (KESTGetSerial(serial, sizeof serial) != 0) {
        kest_syslog(LOG_ERR, "%s:%d Failed to get serial number from flash.", KEST_HERE);
        return -1;
    }
    // The buffer is zero-filled, so a shorter serial reads as no region letter.
    return serial[kRegionIndex] == KEST_SERIAL_REGION_M ? KEST_SERIAL_REGION_M : 0;
}
