// Building the flash plan: the patch table from the FIS directory and the
// package's image files.
#include <mtd/mtd-user.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdint>
#include <string>
#include <vector>

#include <kest/mtd.h>

#include "sdk/support/log.hpp"
#include "updater/analysis/package_files.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_plan.hpp"

namespace {

uint64_t blocks_for(uint64_t bytes, uint32_t block) { return (bytes + block - 1) / block; }

// The flash size from the FIS directory: from the kernel image, the lowest
// partition, to the end of the FIS directory, the highest. 0 when the
// directory does not show that layout.
uint32_t flash_size_of(const unsigned char *entries, int count) {
    uint32_t fis_base = 0, fis_size = 0, kernel_base = 0;
    for (int index = 0; index < count; ++index) {
        const unsigned char *entry = UPDTFISEntryAt(entries, index);
        UPDTFISName name = UPDTFISEntryName(entry);
        if (strcasecmp(name.text, "FIS Directory") == 0) {
            fis_base = UPDTFISFlashBase(entry);
            fis_size = UPDTFISSize(entry);
        } else if (strcasecmp(name.text, "zImage") == 0) {
            kernel_base = UPDTFISFlashBase(entry);
        }
    }
    if (kernel_base < fis_base && fis_size != 0) return fis_base - kernel_base + fis_size;
    kest_syslog(LOG_ERR, "%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", __func__, __LINE__,
                static_cast<unsigned long>(fis_base), static_cast<unsigned long>(kernel_base),
                static_cast<unsigned long>(fis_size));
    return 0;
}

// Where the flash ends: at the end of the FIS directory, its highest partition.
uint64_t fis_end_of(const unsigned char *entries, int count) {
    uint64_t end = 0;
    for (int index = 0; index < count; ++index) {
        const unsigned char *entry = UPDTFISEntryAt(entries, index);
        if (strcasecmp(UPDTFISEntryName(entry).text, "FIS Directory") == 0)
            end = uint64_t{UPDTFISFlashBase(entry)} + UPDTFISSize(entry);
    }
    return end;
}

// Why the FIS entry of a planned partition cannot be planned with, or null
// when it can: a damaged directory must not be resized and placed as given.
const char *entry_fault(const unsigned char *entry, uint64_t flash_end) {
    uint32_t base = UPDTFISFlashBase(entry), size = UPDTFISSize(entry);
    if (size == 0) return "no size";
    if (base % gEraseBlockSize != 0 || size % gEraseBlockSize != 0) return "not on erase blocks";
    if (uint64_t{base} + size > flash_end) return "outside the flash";
    if (UPDTFISDataLength(entry) > size) return "data longer than the partition";
    return nullptr;
}

// Where the plan writes: from the kernel, the lowest partition, to the end
// of the FIS directory, the highest; the directory's own account of its flash.
struct FlashSpan {
    uint64_t start = 0, end = 0;
    bool holds(const UPDTPATCHINFO &patch) const {
        return patch.start >= start && uint64_t{patch.start} + patch.size <= end;
    }
};

bool overlap(uint64_t a_start, uint64_t a_size, uint64_t b_start, uint64_t b_size) {
    return a_size != 0 && b_size != 0 && a_start < b_start + b_size && b_start < a_start + a_size;
}

// True when a partition the plan writes lies inside the flash and over no
// other partition, planned or only listed in the directory: the write would
// erase it.
bool writes_in_place(const std::vector<UPDTPATCHINFO> &plan, const unsigned char *entries, int count,
                     const FlashSpan &span, const char *function, int line) {
    for (int record = 0; record < giPartitionCount; ++record) {
        const UPDTPATCHINFO &patch = plan[static_cast<size_t>(record)];
        if (!patch.fneedupdate) continue;
        if (!span.holds(patch)) {
            kest_syslog(LOG_ERR, "%s(%d): partition [%s] at 0x%08X of 0x%X bytes lies outside the flash", function,
                        line, patch.part, patch.start, patch.size);
            return false;
        }
        for (int other = 0; other < giPartitionCount; ++other) {
            const UPDTPATCHINFO &neighbour = plan[static_cast<size_t>(other)];
            if (other == record || !overlap(patch.start, patch.size, neighbour.start, neighbour.size)) continue;
            kest_syslog(LOG_ERR, "%s(%d): partition [%s] would overlap [%s]", function, line, patch.part,
                        neighbour.part);
            return false;
        }
        for (int index = 0; index < count; ++index) {
            const unsigned char *entry = UPDTFISEntryAt(entries, index);
            UPDTFISName name = UPDTFISEntryName(entry);
            bool planned = false;
            for (int known = 0; known < giPartitionCount && !planned; ++known)
                planned = strcasecmp(name.text, plan[static_cast<size_t>(known)].part) == 0;
            if (planned || !overlap(patch.start, patch.size, UPDTFISFlashBase(entry), UPDTFISSize(entry))) continue;
            kest_syslog(LOG_ERR, "%s(%d): partition [%s] would overlap [%s]", function, line, patch.part, name.text);
            return false;
        }
    }
    return true;
}

// True when the plan, once resized, can be carried out: every image fits
// its partition and every partition written stays in place. The working table
// itself is resized only by the write step.
bool plan_sound(const unsigned char *entries, int count, const FlashSpan &span, const char *function, int line) {
    // Only a movable partition can be given room; a fixed one must fit as it is.
    auto fits = [&](const std::vector<UPDTPATCHINFO> &plan, bool fixed_only) {
        for (int record = 0; record < giPartitionCount; ++record) {
            const UPDTPATCHINFO &patch = plan[static_cast<size_t>(record)];
            if (!patch.fneedupdate || patch.datalen <= patch.size) continue;
            if (fixed_only && !UPDTIsFixedPartition(patch.part)) continue;
            kest_syslog(LOG_ERR, "%s(%d): image [%s] of %u bytes does not fit partition [%s] of %u bytes", function,
                        line, patch.file, patch.datalen, patch.part, patch.size);
            return false;
        }
        return true;
    };
    std::vector<UPDTPATCHINFO> plan(gPatchTable, gPatchTable + giPartitionCount + 1);
    if (!fits(plan, true)) return false;
    if (UPDTNeedResize(plan.data(), giPartitionCount) && ErrUPDTAdjustPartitionSize(plan.data(), giPartitionCount) != 0)
        return false;
    return fits(plan, false) && writes_in_place(plan, entries, count, span, function, line);
}

}  // namespace

uint64_t UPDTFillPatchRecord(UPDTPATCHINFO &patch, const unsigned char *entry, const char *function, int line) {
    patch.start = UPDTFISFlashBase(entry);
    patch.size = UPDTFISSize(entry);
    patch.ndelta = 0;

    uint64_t nblock;
    // The image as the package check found it, never what the directory
    // holds by now.
    const UPDTPackageFile *image = UPDTPackageFileFind(patch.file);
    if (image && image->size <= UINT32_MAX) {
        patch.datalen = static_cast<uint32_t>(image->size);
        nblock = blocks_for(image->size, gEraseBlockSize);
        patch.fneedupdate = 1;
    } else {
        kest_syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", function, line, patch.file);
        patch.datalen = UPDTFISDataLength(entry);
        nblock = blocks_for(patch.datalen, gEraseBlockSize);
        patch.fneedupdate = 0;
    }
    patch.balance = static_cast<int32_t>(static_cast<int64_t>(patch.size / gEraseBlockSize) -
                                         static_cast<int64_t>(nblock));
    return nblock;
}

int UPDTInitPatchInfo(const unsigned char *entries, int count) {
    if (!entries || count <= 0) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }

    const char *fis_device = SzUPDTGetDeviceByName("FIS Directory");
    struct mtd_info_user info;
    if (!fis_device || KESTMTDGetDeviceInfo(fis_device, &info, sizeof info) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to get device info", __func__, __LINE__);
        return -1;
    }
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        kest_syslog(LOG_ERR, "%s(%d): gEraseBlockSize == 0", __func__, __LINE__);
        return -1;
    }

    uint32_t flash_size = flash_size_of(entries, count);
    if (flash_size == 0) {
        kest_syslog(LOG_ERR, "%s(%d): flashsize == 0", __func__, __LINE__);
        return -1;
    }
    kest_syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", flash_size, gEraseBlockSize);

    uint64_t total = 0;
    for (int record = 0; record < giPartitionCount; ++record) {
        UPDTPATCHINFO &patch = gPatchTable[record];
        int index = GetIdxByName(patch.part, entries, count);
        if (index < 0) {
            kest_syslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, record,
                        patch.part);
            return -1;
        }
        const unsigned char *entry = UPDTFISEntryAt(entries, index);
        if (const char *fault = entry_fault(entry, fis_end_of(entries, count))) {
            kest_syslog(LOG_ERR, "%s(%d): FIS entry [%s] 0x%08X 0x%08X 0x%08X is damaged: %s", __func__, __LINE__,
                        patch.part, UPDTFISFlashBase(entry), UPDTFISSize(entry), UPDTFISDataLength(entry), fault);
            return -1;
        }
        uint64_t nblock = UPDTFillPatchRecord(patch, entry, __func__, __LINE__);
        kest_syslog(LOG_ERR,
                    "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08X] nblock[%d] "
                    "balance[%d] fneedupdate[%d]",
                    patch.part, patch.file, patch.start, static_cast<int>(patch.size), patch.datalen,
                    static_cast<int>(nblock), patch.balance, patch.fneedupdate);
        total += nblock;
    }

    if (total > flash_size / gEraseBlockSize) {
        kest_syslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d)", __func__, __LINE__,
                    static_cast<int>(total));
        return -1;
    }
    FlashSpan span;
    span.end = fis_end_of(entries, count);
    span.start = span.end - flash_size;
    return plan_sound(entries, count, span, __func__, __LINE__) ? 0 : -1;
}

int UPDTNeedResize(const UPDTPATCHINFO *table, int count) {
    if (!table) return 0;
    for (int record = 0; record < count; ++record)
        if (table[record].balance < 0) return 1;
    return 0;
}
