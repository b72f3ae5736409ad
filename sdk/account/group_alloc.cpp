// The group record: one allocation holding the header, the member pointers
// and the strings.
#include <kest/error.h>
#include <kest/group.h>
#include <kest/szlist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/account/account_name.hpp"
#include "sdk/support/check_and_realloc.hpp"
#include "sdk/support/error.hpp"

namespace {

// True when `text` points into the cbAlloc bytes starting at `record`. A null record holds
// nothing.
bool inside(const KESTGROUP *record, const void *text) {
    if (!record) return false;
    auto start = reinterpret_cast<uintptr_t>(record);
    auto at = reinterpret_cast<uintptr_t>(text);
    return at >= start && at < start + record->cbAlloc;
}

// Empty names and "nobody" are left out of the stored member list.
bool kept_member(const char *member) { return *member != '\0' && std::strcmp(member, "nobody") != 0; }

}  // namespace

extern "C" {

// Rebuilds *ppGroup as one block: header, then kept+1 member pointers ending in null, then the
// name and member strings. Returns 0, or -1.
int KESTGroupAlloc2(KESTGROUP **ppGroup, const char *szName, int gid, const char *const *ppMembers) {
    if (!ppGroup || !szName || !ppMembers) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // The old record is about to be overwritten (and may move): nothing it
    // holds can serve as input.
    KESTGROUP *old = *ppGroup;
    bool overlaps = inside(old, szName) || inside(old, ppMembers);
    size_t kept = 0;
    size_t text_bytes = std::strlen(szName) + 1;
    // The loop stops at the first member that lies inside the old record. The counts gathered so
    // far are then dropped with the error.
    for (const char *const *member = ppMembers; !overlaps && *member; ++member) {
        overlaps = inside(old, *member);
        if (kept_member(*member)) {
            ++kept;
            text_bytes += std::strlen(*member) + 1;
        }
    }
    if (overlaps) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Example: name "staff" with members {"a", "nobody", "bc"} gives kept 2 and text_bytes 6+2+3 =
    // 11, so need is sizeof(KESTGROUP) plus 3 pointers plus 11.
    size_t need = sizeof(KESTGROUP) + (kept + 1) * sizeof(char *) + text_bytes;
    if (need > INT32_MAX) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    int cb_alloc = old ? static_cast<int>(old->cbAlloc) : 0;
    // The block may move here, so *ppGroup is read again below and nothing from the old record is
    // used afterwards.
    if (kest::check_and_realloc(*ppGroup, cb_alloc, static_cast<int>(need)) != 0) return -1;

    KESTGROUP *group = *ppGroup;
    auto *members = reinterpret_cast<char **>(group + 1);
    char *text = reinterpret_cast<char *>(members + kept + 1);
    // Copies one string with its NUL into the text area and advances past it. The lengths were
    // counted above, so the copies fill exactly text_bytes.
    auto copy = [&text](const char *source) {
        size_t length = std::strlen(source) + 1;
        char *stored = static_cast<char *>(std::memcpy(text, source, length));
        text += length;
        return stored;
    };
    group->szName = copy(szName);
    size_t index = 0;
    // Uses the same filter as the counting loop, so index ends at kept and members[kept] is the
    // terminator.
    for (const char *const *member = ppMembers; *member; ++member) {
        if (kept_member(*member)) members[index++] = copy(*member);
    }
    members[index] = nullptr;
    group->ppMembers = members;
    group->gid = gid;
    group->type = kest::account::is_domain_name(szName) ? KEST_GROUP_TYPE_DOMAIN : KEST_GROUP_TYPE_LOCAL;
    // cb_alloc is stored as it stands after check_and_realloc; inside() reads this size on the
    // next call.
    group->cbAlloc = static_cast<uint32_t>(cb_alloc);
    return 0;
}

KESTGROUP *KESTGroupAlloc(const char *szLine) {
    KESTGROUP *group = nullptr;
    // group starts null, and whatever the unpack left in it is freed on failure.
    if (KESTGroupDBUnpack(szLine, &group) != 0) {
        std::free(group);
        return nullptr;
    }
    return group;
}

}  // extern "C"
