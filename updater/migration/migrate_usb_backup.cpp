// Older builds had one USB backup, kept as keys of "/etc/kestinfo.conf" and
// run by its own command. The new firmware knows local backup sets: the USB
// backup becomes the set "MyBackupSet", and its crontab schedule moves to the
// set's command.
#include <syslog.h>
#include <unistd.h>

#include <kest/backup.h>
#include <kest/error.h>
#include <kest/file.h>
#include <kest/schedule.h>
#include <kest/share.h>
#include <kest/str.h>
#include <kest/szlist.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"

namespace {

constexpr const char *kDefaults = "/etc.defaults/kestinfo.conf";
constexpr const char *kSetName = "MyBackupSet";
constexpr const char *kUsbBackupCommand = "/usr/kest/bin/kestusbbkp";
constexpr const char *kLocalBackupCommand = "/usr/kest/bin/kestlocalbkp";
// Room for one share name in the share list.
constexpr long kShareListBytesPerShare = 493;

void log_key_read(const char *file, const char *key) {
    kest_syslog(LOG_ERR, "%s:%d KLIBFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], kesterr=[0x%04X]", UPDT_HERE,
                file, key, KLIBErrGet());
}

// The names of the local shares joined with "," into *buffer (of *size
// bytes, enlarged as needed); left empty when there are none.
void join_local_shares(char **buffer, int *size) {
    kest::UniqueMalloc<KLIBSzList> shares(PslKLIBSzListAlloc(512));
    if (!shares) {
        kest_syslog(LOG_ERR, "%s:%d Out of memory!! size=[512]", UPDT_HERE);
        return;
    }
    if (KESTShareEnum(&shares.ref(), KEST_SHARE_KIND_NORMAL) < 0)
        kest_syslog(LOG_ERR, "%s:%d Fail to enum local shares!! kesterr=[0x%04X]", UPDT_HERE, KLIBErrGet());
    std::vector<const char *> names;
    for (int i = 0; i < shares.get()->nItem; ++i) names.push_back(KLIBSzListGet(shares.get(), i));
    if (names.empty()) return;
    if (KLIBStrJoin(names.data(), static_cast<int>(names.size()), ",", buffer, size) != 0)
        kest_syslog(LOG_ERR, "%s:%d KLIBStrJoin() failed!! kesterr=[0x%04X]", UPDT_HERE, KLIBErrGet());
}

// Moves the USB backup's crontab schedule, days and times kept, to the
// command of the new set.
void move_schedule() {
    KESTSCHEDULE schedule{};
    int found = KESTScheduleGet(kUsbBackupCommand, &schedule);
    if (found < 0) {
        kest_syslog(LOG_ERR, "%s:%d Failed to get backup schedule. szCmd=[%s] errno=[0x%04X]", UPDT_HERE,
                    kUsbBackupCommand, KLIBErrGet());
        return;
    }
    if (found == 0) return;
    std::snprintf(schedule.szCommand, sizeof schedule.szCommand, "%s -a \"%s\"", kLocalBackupCommand, kSetName);
    if (KESTScheduleSet(&schedule) < 0) {
        // The old line stays: it still holds the user's days and times.
        kest_syslog(LOG_ERR, "%s:%d KESTScheduleSet() failed!! szCmd=[%s], errno=[0x%04X]", UPDT_HERE,
                    schedule.szCommand, KLIBErrGet());
        return;
    }
    if (KESTScheduleRemove(kUsbBackupCommand) < 0)
        kest_syslog(LOG_ERR, "%s:%d KESTScheduleRemove() failed!! szCmd=[%s], kesterr=[0x%04X]", UPDT_HERE,
                    kUsbBackupCommand, KLIBErrGet());
}

}  // namespace

void UPDTMigrateUsbBackup(void) {
    // A local backup file means this ran already or local sets are in use.
    if (::access(SZF_LOCALBKP_CONF, F_OK) == 0) return;

    char max_shares[32] = "";
    if (KLIBFileGetKeyValue(kDefaults, "maxshares", max_shares, sizeof max_shares, 0) < 0) {
        log_key_read(kDefaults, "maxshares");
        return;
    }
    const long shares_allowed = std::strtol(max_shares, nullptr, 10);
    if (shares_allowed <= 0 || shares_allowed > INT_MAX / kShareListBytesPerShare) {
        kest_syslog(LOG_ERR, "%s:%d Invalid maxshares [%s] in %s", UPDT_HERE, max_shares, kDefaults);
        return;
    }
    int list_size = static_cast<int>(shares_allowed * kShareListBytesPerShare);
    kest::UniqueMalloc<char> share_list(static_cast<char *>(std::calloc(static_cast<size_t>(list_size), 1)));
    if (!share_list) {
        kest_syslog(LOG_ERR, "%s:%d out of memory!! size=[%d]", UPDT_HERE, list_size);
        return;
    }
    if (KLIBFileGetKeyValue(kUPDTKestInfo, "usbbkpshares", share_list.get(), list_size, 0) < 0) {
        log_key_read(kUPDTKestInfo, "usbbkpshares");
        return;
    }
    if (*share_list.get() == '\0') join_local_shares(&share_list.ref(), &list_size);

    char backup_id[28] = "", backup_result[64] = "";
    if (KLIBFileGetKeyValue(kUPDTKestInfo, "usbbkpid", backup_id, sizeof backup_id, 0) < 0) {
        log_key_read(kUPDTKestInfo, "usbbkpid");
        return;
    }
    if (KLIBFileGetKeyValue(kUPDTKestInfo, "usbbkpresult", backup_result, sizeof backup_result, 0) < 0) {
        log_key_read(kUPDTKestInfo, "usbbkpresult");
        return;
    }

    // The backup identifier begins with the time of the backup it names.
    char last_time[17] = "";
    if (*backup_id != '\0') {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        std::sscanf(backup_id, "%04d%02d%02d%02d%02d%02d-", &year, &month, &day, &hour, &minute, &second);
        std::snprintf(last_time, sizeof last_time, "%04d/%02d/%02d %02d:%02d", year, month, day, hour, minute);
    }

    // The record is only read by the write.
    char dest_share[] = "usbbackup", empty[] = "";
    KESTLOCALBKPCONF set{};
    set.iDestType = KEST_BKP_DEST_USBBKP;
    set.iIncrBkp = 0;
    set.szName = const_cast<char *>(kSetName);
    set.szDestId = backup_id;
    set.szDestShare = dest_share;
    set.szBkpShares = share_list ? share_list.get() : empty;
    set.szBkpApps = empty;
    set.szLastBkpTime = last_time;
    set.szLastBkpResult = backup_result;
    if (KESTLocalBkpConfSetOne(nullptr, &set) < 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTLocalBkpConfSetOne() failed!! kesterr=[0x%04X]", UPDT_HERE, KLIBErrGet());
        return;
    }

    for (const char *key : {"usbbkpshares", "usbbkpid", "usbbkpresult"}) {
        if (KLIBFileSetLine(kUPDTKestInfo, key, nullptr, 0) < 0)
            kest_syslog(LOG_ERR, "%s:%d File to remove the line [%s]!! szFile=[%s],  kesterr=[0x%04X]", UPDT_HERE, key,
                        kUPDTKestInfo, KLIBErrGet());
    }
    move_schedule();
}
