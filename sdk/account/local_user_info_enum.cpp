/*
 * Lists local users as a singly linked list of calloc'd nodes, each holding a strndup'd name, a
 * uid and a gid. KESTLocalUserInfoEnum opens the user set under a read lock, walks the listed
 * users and appends at a tail pointer, then returns the count. On any failure it frees the partial
 * list through KESTLocalUserInfoFree and leaves the head NULL. Callers free a successful list with
 * KESTLocalUserInfoFree.
 */
#include <kest/account.h>
#include <kest/error.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"

extern "C" void KESTLocalUserInfoFree(KESTLOCALUSERINFO **ppHead) {
    if (ppHead == nullptr) return;
    for (KESTLOCALUSERINFO *node = *ppHead; node != nullptr;) {
        KESTLOCALUSERINFO *next = node->next;
        std::free(node->szName);
        std::free(node);
        node = next;
    }
    *ppHead = nullptr;
}

extern "C" int KESTLocalUserInfoEnum(KESTLOCALUSERINFO **ppHead) {
    if (ppHead == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    *ppHead = nullptr;
    // tail always points at the next link to fill, so each append costs the same and the list
    // keeps the walk's order.
    KESTLOCALUSERINFO **tail = ppHead;
    int count = 0;
    kest::userops::LockedUserSet set(kest::userops::kReadLock);
    if (!set.open()) return -1;
    int result = kest::userops::walk_listed_users(
        set.db(), KEST_USER_ENUM_LOCAL, [&](const kest::userops::ListedUser &user) {
            auto *node = static_cast<KESTLOCALUSERINFO *>(std::calloc(1, sizeof(KESTLOCALUSERINFO)));
            // A node whose name copy failed is not linked yet, so it is freed here before failure
            // is reported to the walk.
            if (node == nullptr || (node->szName = strndup(user.name.data(), user.name.size())) == nullptr) {
                std::free(node);
                KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
                return false;
            }
            node->uid = user.uid;
            node->gid = user.gid;
            *tail = node;
            tail = &node->next;
            ++count;
            return true;
        });
    // finish runs before result is checked, so it runs whether or not the walk succeeded.
    if (set.finish() != 0 || result != 0) {
        KESTLocalUserInfoFree(ppHead);
        return -1;
    }
    return count;
}
