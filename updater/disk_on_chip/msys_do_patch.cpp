// Writing the new images to the disk-on-chip with dd, re-dividing the chip
// first when an image outgrew its partition.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <string>

#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/shell_arg.hpp"
#include "updater/analysis/package_files.hpp"
#include "updater/disk_on_chip/msys_steps.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_journal.hpp"
#include "updater/flash/flash_plan.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/flash/hold_termination.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

namespace {

constexpr int kPartitions = kest::mtd::kMSysPartitions;

bool exists(const std::string &path, struct stat &status) { return ::stat(path.c_str(), &status) == 0; }

// Re-divides the chip into the sizes of the resized plan; logs for `function`.
int repartition(const char *function, int *pfFormatted) {
    if (gblGroupUpdate) {
        // Without a backup a partition without a new image would come out
        // of the division empty.
        for (int record = 0; record < kPartitions; ++record) {
            if (!UPDTPackageFileFind(gPatchTable[record].file)) {
                std::string image = std::string(gszPackageDir) + "/" + gPatchTable[record].file;
                kest_syslog(LOG_ERR, "%s(%d): failed to update. [%s] does not exist", function, __LINE__,
                            image.c_str());
                return -1;
            }
        }
    }
    if (ErrUPDTAdjustPartitionSize(gPatchTable, kPartitions, UPDTResizeScope::kAnyMovable) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to resize", function, __LINE__);
        return -1;
    }
    uint32_t units[kPartitions];
    for (int record = 0; record < kPartitions; ++record) units[record] = UPDTMSysUnitsOf(gPatchTable[record].size);
    if (UPDTMSysFormat(units, kPartitions, pfFormatted) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to resize", function, __LINE__);
        return -1;
    }
    *pfFormatted = 1;
    return 0;
}

}  // namespace

int UPDTMSysDoPatch(const unsigned char *pEntries, int count, int *pfFormatted) {
    // Record i pairs with entry i: fewer entries than records would be read past.
    if (!pEntries || count < kPartitions || !pfFormatted || giPartitionCount != kPartitions) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (UPDTNeedResize(gPatchTable, kPartitions)) {
        kest_syslog(LOG_ERR, "%s(%d): NEED RE-PARTITION!!", __func__, __LINE__);
        if (repartition(__func__, pfFormatted) != 0) return -1;
    }

    for (int record = 0; record < kPartitions; ++record) {
        const UPDTPATCHINFO &patch = gPatchTable[record];
        // A termination request held during the last partition stops the write here.
        if (UPDTTerminationRequested(__func__)) return -1;
        if (!*pfFormatted && !patch.fneedupdate) {
            kest_syslog(LOG_ERR, "%s: skip updating [%s]", __func__, patch.part);
            continue;
        }
        // dd reads the image through a descriptor of the checked file that
        // it inherits: the name in the package directory may point anywhere
        // by now.
        const UPDTPackageFile *image = UPDTPackageFileFind(patch.file);
        kest::UniqueFd inherited;
        std::string source, limit;
        struct stat status;
        if (image) {
            inherited.reset(::fcntl(image->fd, F_DUPFD, 3));
            if (!inherited) {
                kest_syslog(LOG_ERR, "%s(%d): fail to hand [%s] to dd, errno = %d", __func__, __LINE__, patch.file,
                            errno);
                return -1;
            }
            source = kest::shell_format("/proc/self/fd/%d", inherited.get());
        } else {
            UPDTFISName name = UPDTFISEntryName(UPDTFISEntryAt(pEntries, record));
            source = UPDTBackupPath(name.text);
            // The copy holds the whole partition as it was; a partition that
            // gave units away takes only what fits (its data does, the plan
            // saw to that), where the chip would refuse the rest and fail the
            // write.
            if (exists(source, status) && static_cast<uint64_t>(status.st_size) > patch.size)
                limit = kest::shell_format(" count=%u", patch.size / gEraseBlockSize);
        }
        std::string command = kest::shell_format("/bin/dd if=\"%s\" of=\"/dev/mtd%d\" bs=16384%s",
                                                 kest::shell_in_quotes(source).c_str(), record, limit.c_str());
        kest_syslog(LOG_ERR, "szCmd=[%s]", command.c_str());
        if (UPDTExecute(command.c_str()) != 0) return -1;
        inherited.reset();
        // The chip must hold what the check vouched for, whatever became of
        // the file since.
        uint64_t bytes = 0;
        if (image && UPDTFileDigest(kest::shell_format("/dev/mtd%d", record).c_str(), image->size, &bytes) !=
                         UPDTPackageFileDigest(*image)) {
            kest_syslog(LOG_ERR, "%s(%d): /dev/mtd%d does not hold the checked [%s]", __func__, __LINE__, record,
                        patch.file);
            return -1;
        }
        UPDTSetProgress('P', 65 + 5 * record);
        kest_syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, patch.part);
    }
    return 0;
}
