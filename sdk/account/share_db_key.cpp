// The key of a share name in the record file.
#include "sdk/account/account_name.hpp"
#include "sdk/account/share_db.hpp"

namespace kest::share {

int share_key(const char *name, char (&key)[kUpperSize]) { return kest::account::upper_key(name, key, kUpperSize); }

}  // namespace kest::share
