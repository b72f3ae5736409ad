// Changing an interface's MTU on the running system and in the settings.
#include <syslog.h>
#include <unistd.h>

#include <kest/net.h>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// Only a gigabit link takes a larger MTU; a slower one keeps its MTU until
// the setting is applied at the next start.
constexpr int kJumboFrameSpeed = 1000;
// Time the link needs to come back after its MTU changed.
constexpr unsigned kSettleSeconds = 5;

}  // namespace

extern "C" int KESTNetSetMTUValue(const char *szMTU, const char *szName) {
    if (!szMTU || !szName) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    int result = 0;
    KESTETHINFO eth{};
    if (KESTNetGetEthInfo(&eth, szName) != 0) {
        kest_syslog(LOG_ERR, "%s:%d Can not get EthInfo(%X).", KEST_HERE, KLIBErrGet());
        result = -1;
        eth.iSpeed = 100;
    }
    if (eth.iSpeed == kJumboFrameSpeed) {
        if (KESTNetSetMTUEth(szMTU, szName) < 0) {
            kest_syslog(LOG_ERR, "%s:%d Failed to ifconfig MTU Value(0x%04X)", KEST_HERE, KLIBErrGet());
            result = -1;
        }
        ::sleep(kSettleSeconds);
    }
    // A value the running interface did not take is not recorded either:
    // callers that lower the MTU for a while put their setting back only
    // after a success, and a failure must leave the user's setting alone.
    if (result != 0) return result;
    if (KESTNetConfSetMTUValue(szMTU, szName) < 0) {
        kest_syslog(LOG_ERR, "%s:%d Failed to ifconfig MTU Value(0x%04X)", KEST_HERE, KLIBErrGet());
        result = -1;
    }
    return result;
}
