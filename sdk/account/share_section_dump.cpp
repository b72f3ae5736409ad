// The sections of smb.conf as the share database writes them.
#include "sdk/account/share_section_dump.hpp"

#include <kest/error.h>
#include <kest/str.h>
#include <syslog.h>

#include <cstring>

#include "sdk/account/share_access.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace kest::share {

namespace {

// The read and write lists joined, each name once, in the order of a
// string map's keys. Returns false with the code set.
bool valid_users(const KESTSHARE *share, UniqueMalloc<KLIBSzList> &names) {
    // Example: read list "a,b" and write list "b,c" give a, b and c once each, in the hash's key
    // order.
    UniqueMalloc<KLIBSzList> listed(PslKLIBSzListAlloc(0));
    UniqueMalloc<KLIBSzHash> seen(PslKLIBSzHashAlloc(0));
    names.reset(PslKLIBSzListAlloc(0));
    if (!listed || !seen || !names) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return false;
    }
    // Both lists are split at commas into the same list, the read list first.
    if (KLIBStrTok(share->szReadList, ",", &listed.ref()) < 0 ||
        KLIBStrTok(share->szWriteList, ",", &listed.ref()) < 0) {
        return false;
    }
    for (int i = 0; i < listed.get()->nItem; ++i) {
        // Using each name as a hash key with an empty value drops the duplicates.
        if (KLIBSzHashSetValue(&seen.ref(), KLIBSzListGet(listed.get(), i), "") < 0) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return false;
        }
    }
    return KLIBSzHashKeyList(seen.get(), &names.ref()) >= 0;
}

bool write_list_line(FILE *out, const char *key, const char *list) {
    // The list sits between two "nobody" entries; an empty list gets no extra comma, so it gives
    // "nobody,nobody". Example: "a,b" gives "\tkey=nobody,a,b,nobody".
    return std::fprintf(out, "\t%s=nobody,%s%snobody\n", key, list, *list ? "," : "") >= 0;
}

}  // namespace

int dump_reserved_section(FILE *out, const KLIBSzList *lines) {
    // At least the header entry is needed.
    if (!lines || lines->nItem < 1) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    bool written = std::fprintf(out, "[%s]\n", KLIBSzListGet(lines, 0)) >= 0;
    // The loop stops at the first failed write.
    for (int i = 1; written && i < lines->nItem; ++i) written = std::fprintf(out, "\t%s\n", KLIBSzListGet(lines, i)) >= 0;
    if (!written) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    return 0;
}

int dump_share_section(FILE *out, const KESTSHARE *share) {
    UniqueMalloc<KLIBSzList> names;
    if (!valid_users(share, names)) {
        kest_syslog(LOG_ERR, "%s:%d RemoveSameUsers() failed! kesterr=0x%04X, szUserList=[%s,%s]", KEST_HERE,
                    KLIBErrGet(), share->szReadList, share->szWriteList);
        return -1;
    }
    UniqueMalloc<char> joined;
    int joined_size = 0;
    // With no names, joined stays null and the valid list is written as empty.
    if (names.get()->nItem > 0) {
        // The item texts are stored inside the list block.
        UniqueMalloc<const char *> array(
            static_cast<const char **>(std::calloc(static_cast<size_t>(names.get()->nItem), sizeof(const char *))));
        if (!array) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return -1;
        }
        // Only the pointers are copied; they stay valid while names is alive.
        for (int i = 0; i < names.get()->nItem; ++i) array.get()[i] = KLIBSzListGet(names.get(), i);
        // A failed join leaves its own error code.
        if (KLIBStrJoin(array.get(), names.get()->nItem, ",", &joined.ref(), &joined_size) != 0) return -1;
    }
    const char *valid = joined ? joined.get() : "";
    const char *guest_ok = nullptr;
    const char *writeable = nullptr;
    // type_to_conf turns the access type into the text of the guest ok and writeable lines.
    if (type_to_conf(share->fType, &guest_ok, &writeable) != 0) {
        kest_syslog(LOG_ERR, "%s:%d ShareFTypeSetToConf() failed! kesterror=0x%04X, session[%s], fType=%d", KEST_HERE,
                    KLIBErrGet(), share->szName, share->fType);
        return -1;
    }
    // The lines come in a fixed order; the chain stops at the first failed write, and the comment
    // is written in quotes.
    bool written = std::fprintf(out, "[%s]\n", share->szName) >= 0 &&
                   write_list_line(out, "invalid users", share->szInvalidUsers) &&
                   write_list_line(out, "valid users", valid) &&
                   std::fprintf(out, "\tcomment=\"%s\"\n", share->szComment) >= 0 &&
                   std::fprintf(out, "\tpath=%s\n", share->szPath) >= 0 &&
                   std::fprintf(out, "\tguest ok=%s\n", guest_ok) >= 0 &&
                   std::fprintf(out, "\tbrowseable=%s\n", share->browseable ? "yes" : "no") >= 0 &&
                   std::fprintf(out, "\tftp write only=%s\n", share->ftpWriteOnly ? "yes" : "no") >= 0 &&
                   write_list_line(out, "read list", share->szReadList) &&
                   write_list_line(out, "write list", share->szWriteList) &&
                   std::fprintf(out, "\twriteable=%s\n", writeable) >= 0;
    if (!written) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace kest::share
