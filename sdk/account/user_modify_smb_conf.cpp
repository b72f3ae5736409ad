/*
 * Applies a rename table to the invalid-users, write and read lists of every share through
 * change_share_lists. For each share, the callback renames the three lists and returns -1 if any
 * rename failed, 0 when none changed, or 1 with all three texts set. Unchanged lists are passed on
 * as they were.
 */
#include <kest/account.h>
#include <kest/error.h>
#include <kest/share.h>
#include <syslog.h>

#include <cstdlib>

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
        // The result is the list function's -1, 0 or 1, and the buffer is filled only for 1.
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
    return kest::userops::change_share_lists([pRenames](const KESTSHARE &share, kest::userops::ShareUserLists &lists) {
        RenamedList invalid(share.szInvalidUsers, pRenames);
        RenamedList writers(share.szWriteList, pRenames);
        RenamedList readers(share.szReadList, pRenames);
        if (invalid.failed() || writers.failed() || readers.failed()) return -1;
        if (!invalid.changed() && !writers.changed() && !readers.changed()) return 0;
        lists = {invalid.text(), writers.text(), readers.text()};
        return 1;
    });
}
