// Whether uid 1025 is the guest account.
#include <kest/file.h>
#include <kest/user.h>

#include <cstring>

extern "C" int KESTUserIsGuestSupport(void) {
    // Read once per process. Guest support is off only when the defaults file sets guestsupport to
    // exactly "no".
    static int cached = -1;
    if (cached < 0) {
        char value[16] = {};
        bool off = KLIBFileGetKeyValue("/etc.defaults/kestinfo.conf", "guestsupport", value, sizeof value, 0) > 0 &&
                   std::strcmp(value, "no") == 0;
        cached = off ? 0 : 1;
    }
    return cached;
}
