// Which names may be written as user names.
#include <kest/user.h>

#include "sdk/account/account_name.hpp"

extern "C" int KESTUserIsValidName(const char *szName) {
    return kest::account::name_is_valid(szName, KEST_USER_NAME_MAX_CHARS) ? 1 : 0;
}
