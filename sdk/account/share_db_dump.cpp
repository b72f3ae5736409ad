// Writing smb.conf from the share record file.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/file.h>
#include <kest/share.h>
#include <kest/szlist.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sdk/account/account_commit.hpp"
#include "sdk/account/bdb.hpp"
#include "sdk/account/kept_line.hpp"
#include "sdk/account/record_buffer.hpp"
#include "sdk/account/share_record.hpp"
#include "sdk/account/share_section_dump.hpp"
#include "sdk/account/text_file_rewrite.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

using kest::account::RecordBuffer;



bool is_whole_section(const kest::account::KeptLine &kept) {
    std::string first = kept.line.substr(0, kept.line.find('\n'));
    return KLIBFileIsSectionLine(first.c_str(), static_cast<int>(first.size())) != 0;
}

// A reserved section's record: "#" and its name upper-cased.
bool is_reserved_key(const char *key) { return key[0] == '#' && kest::share::is_reserved_section(key + 1); }

int dump_reserved(FILE *out, const RecordBuffer &key, const RecordBuffer &value) {
    kest::UniqueMalloc<KLIBSzList> lines(KESTListDBUnpack(value.data, value.size));
    if (!lines || kest::share::dump_reserved_section(out, lines.get()) != 0) {
        kest_syslog(LOG_ERR, "%s:%d ReservedSectionDump() failed! key=%s, kesterr=0x%04X", KEST_HERE, key.text(),
                    KLIBErrGet());
        return -1;
    }
    return 0;
}

int dump_share(FILE *out, const RecordBuffer &key, const RecordBuffer &value, kest::UniqueMalloc<KESTSHARE> &share) {
    if (KESTShareDBUnPack(value.data, value.size, &share.ref()) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTShareDBUnPack() failed!! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
    } else if (kest::share::dump_share_section(out, share.get()) == 0) {
        return 0;
    }
    kest_syslog(LOG_ERR, "%s:%d GeneralSectionDump() failed!! key=%s, kesterr=0x%04X", KEST_HERE, key.text(),
                KLIBErrGet());
    return -1;
}

// Writes every section in key order: the reserved sections first, then the
// shares by upper-cased name. Returns 0, or -1.
int write_sections(KESTBDB *file, FILE *out) {
    // What the set could not hold goes back where it was: the lines before
    // the first section first, the others after the section they followed.
    kest::account::KeptLineWriter kept;
    if (kept.load(file) != 0) return -1;
    if (!kept.write_after(out, "")) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    RecordBuffer key;
    RecordBuffer value;
    kest::UniqueMalloc<KESTSHARE> share;
    KESTBDbCursorSetType(file, KEST_BDB_CUR_FIRST);
    while (KESTBDbCursorGet(file, 0, &key.data, &key.size, &value.data, &value.size) == 0) {
        KESTBDbCursorSetType(file, KEST_BDB_CUR_NEXT);
        if (!key.is_text()) {
            // Only the store's own markers have keys without a NUL.
            if (key.size <= 0 || key.text()[0] != '#') {
                kest_syslog(LOG_WARNING, "%s:%d KESTBDbCursorGet() get a NULL key!", KEST_HERE);
            }
            continue;
        }
        if (key.text()[0] == '#') {
            if (!is_reserved_key(key.text())) continue;
            if (dump_reserved(out, key, value) != 0) return -1;
        } else if (dump_share(out, key, value, share) != 0) {
            return -1;
        }
        if (!kept.write_after(out, key.text())) {
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    if (KLIBErrGet() != ERR_KLIB_NO_MORE_RECORDS) return -1;
    // A whole section kept goes to the end when the one it followed is
    // gone; the odd lines of a share that is gone go with it.
    if (!kept.write_rest(out, SZF_SMB_CONF, is_whole_section)) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTShareDBDump(KESTSHAREDB *pShareDb) {
    if (!pShareDb || !pShareDb->pBDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // smb.conf is replaced by a rename only: Samba, or a dump cut short,
    // never sees a partly written file.
    kest::file::SafeRewrite conf;
    if (kest::account::begin_dump(conf, SZF_SMB_CONF) != 0) return -1;
    if (write_sections(pShareDb->pBDb, conf.out()) != 0 || kest::account::flush_dump(conf) != 0) return -1;
    // The record file holds the change before smb.conf does.
    if (conf.prepare() != 0 || kest::bdb::sync(pShareDb->pBDb) != 0) return -1;
    kest::file::SafeRewrite *const files[] = {&conf};
    if (kest::account::commit_text_files(kest::share::kCommitIntent, files) != 0) return -1;
    if (kest::bdb::set_text_stamp(pShareDb->pBDb, &conf.written()) == 0 && kest::bdb::sync(pShareDb->pBDb) == 0)
        return 0;
    kest_syslog(LOG_ERR, "%s:%d KESTBDbConfSyncTimeSet() failed!! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
    kest_syslog(LOG_ERR, "%s:%d ShareDbConfSyncTimeSet() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
    return -1;
}
