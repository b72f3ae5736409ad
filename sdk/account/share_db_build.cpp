// Building the share record file from smb.conf.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <kest/share.h>
#include <kest/user.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/account/kept_line.hpp"
#include "sdk/account/share_db.hpp"
#include "sdk/account/smb_conf_sections.hpp"
#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

struct Sets {
    KESTSHAREDB *share_db;
    KESTGROUPDB *group_db = nullptr;
    KESTUSERDB *user_db = nullptr;
    int kept = 0;       // lines kept so far
    std::string after = {};  // key of the last section stored
    bool failed = false;
    ~Sets() {
        KESTGroupDBClose(group_db);
        KESTUserDBClose(user_db);
    }
    void keep(const std::string &text) {
        if (kest::account::keep_line(share_db->pBDb, SZF_SMB_CONF, ++kept, after, text) != 0) failed = true;
    }
};

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

bool key_held(KESTBDB *db, const std::string &key) {
    DBT value;
    return kest::bdb::find(db, key.c_str(), static_cast<int>(key.size() + 1), value) == 1;
}

// Stores one share section. Returns its key, or an empty string when the
// section cannot be a share (logged).
std::string store_share(kest::share::ConfSection &section, Sets &sets) {
    if (section.keys.get()->nEntry == 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        kest_syslog(LOG_ERR, "%s:%d ShareDBSetOne() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return {};
    }
    char key[kest::share::kUpperSize];
    if (kest::share::share_key(section.name, key) < 0) return {};
    // The group and user sets are opened once, for the first share.
    if (!sets.group_db) sets.group_db = KESTGroupDBOpen();
    if (!sets.user_db) sets.user_db = KESTUserDBOpen();
    kest::UniqueMalloc<KESTSHARE> share(sets.group_db && sets.user_db
                                            ? kest::share::alloc_from_conf(section.name, section.keys.get(),
                                                                           sets.group_db, sets.user_db)
                                            : nullptr);
    if (!share) {
        if (!sets.group_db || !sets.user_db) KEST_ERR(ERR_KLIB_OPEN);
        kest_syslog(LOG_ERR, "%s:%d ShareAllocFromConf [%s] failed. kesterr=0x%04X", KEST_HERE, section.name,
                    KLIBErrGet());
    }
    bool stored = share && kest::share::store_built_share(sets.share_db, share.get()) == 0;
    if (share && !stored) kest_syslog(LOG_ERR, "%s:%d KESTShareDBSet failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
    if (!stored) {
        kest_syslog(LOG_ERR, "%s:%d ShareDBSetOne() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return {};
    }
    return key;
}

// Stores one section. A section that cannot be stored (a share without
// keys, with a relative path, a name another section holds in another
// letter case, a name too long to be a key) is logged and kept verbatim,
// like the lines before the first section and the lines of a share that
// are no key; all of them are written back at their place.
void store_section(kest::share::ConfSection &section, void *context) {
    auto *sets = static_cast<Sets *>(context);
    if (section.preamble || section.dropped) {
        sets->keep(joined(section.raw_lines));
        return;
    }
    if (section.reserved) {
        const std::string key = kest::bdb::list_key(section.name);
        if (key_held(sets->share_db->pBDb, key)) {
            sets->keep(joined(section.raw_lines));
        } else if (KESTListDBSet(sets->share_db->pBDb, section.name, section.lines.get()) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTListDBSet [%s] failed. kesterr=0x%04X", KEST_HERE, section.name,
                        KLIBErrGet());
            sets->keep(joined(section.raw_lines));
        } else {
            sets->after = key;
        }
        return;
    }
    const std::string key = store_share(section, *sets);
    if (key.empty()) {
        sets->keep(joined(section.raw_lines));
        return;
    }
    sets->after = key;
    for (const auto &line : section.odd_lines) sets->keep(line);
}

}  // namespace

extern "C" int KESTShareDBBuild(FILE *pConf, KESTSHAREDB *pShareDb) {
    if (!pConf || !pShareDb || !pShareDb->pBDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Taken before anything is read: smb.conf changed while it is read no
    // longer matches, and the next check builds again.
    struct stat status;
    if (::fstat(::fileno(pConf), &status) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d fstat() failed!! errno=%d/%m", KEST_HERE, saved);
        KEST_ERR(ERR_KLIB_STAT);
        return -1;
    }
    Sets sets{pShareDb};
    if (kest::share::read_conf_sections(pConf, store_section, &sets) != 0) return -1;
    if (sets.failed) return -1;
    if (kest::bdb::set_text_stamp(pShareDb->pBDb, &status) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBDbConfSyncTimeSet() failed!! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 0;
}
