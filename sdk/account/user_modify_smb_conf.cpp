#include <kest/account.h>
#include <kest/error.h>
#include <kest/share.h>
#include <syslog.h>

#include <cstdlib>
#include <vector>

#include "sdk/account/share_set_guard.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

// One user list of a share after the renames: the list itself when nothing
// changed, else the new text.
class RenamedList {
public:
    RenamedList(const char *list, const KLIBSzHash *renames) : list_(list) {
        result_ = KESTUserModifyListConfig(list, &buffer_.ref(), &size_, renames);
    }
    bool failed() const { return result_ < 0; }
    bool changed() const { return result_ == 1; }
    const char *text() const { return changed() ? buffer_.get() : list_; }

private:
    const char *list_;
    kest::UniqueMalloc<char> buffer_;
    int size_ = 0;
    int result_;
};

}  // namespace

extern "C" int KESTUserModifySmbConf(const KLIBSzHash *pRenames) {
    if (pRenames == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::userops::ShareSetGuard set;
    if (!set) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    // Read first, then change: a store moves the walk's cursor.
    std::vector<kest::UniqueMalloc<KESTSHARE>> shares;
    if (kest::userops::read_all_shares(set.get(), shares) != 0) return -1;
    bool any_stored = false;
    for (const auto &share : shares) {
        RenamedList invalid(share.get()->szInvalidUsers, pRenames);
        RenamedList writers(share.get()->szWriteList, pRenames);
        RenamedList readers(share.get()->szReadList, pRenames);
        if (invalid.failed() || writers.failed() || readers.failed()) {
            if (any_stored) set.discard();
            return -1;
        }
        if (!invalid.changed() && !writers.changed() && !readers.changed()) continue;
        if (kest::userops::store_share_lists(set.get(), *share.get(), invalid.text(), writers.text(),
                                             readers.text()) != 0) {
            if (any_stored) set.discard();
            return -1;
        }
        any_stored = true;
    }
    if (!shares.empty() && KESTShareDBDump(set.get()) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTShareDBDump failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        set.discard();
        return -1;
    }
    return 0;
}
