// Resizing the flash plan: a grown image takes erase blocks from the
// partition with the most to spare, and the partitions in between move.
#include <syslog.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sdk/support/log.hpp"
#include "updater/flash/flash_plan.hpp"

namespace {

// The all-zero record that ends the table.
bool is_end(const UPDTPATCHINFO &record) { return record.part[0] == '\0'; }

// The non-fixed partition other than `needy` with the largest balance (the
// earlier one of equal balances); -1 when there is none.
int find_donor(const UPDTPATCHINFO *table, int count, int needy) {
    int donor = -1;
    for (int record = 0; record < count; ++record) {
        if (record == needy || UPDTIsFixedPartition(table[record].part)) continue;
        if (donor < 0 || table[record].balance > table[donor].balance) donor = record;
    }
    return donor;
}

bool overlap(const UPDTPATCHINFO &a, const UPDTPATCHINFO &b) {
    uint64_t a_end = uint64_t{a.start} + a.size, b_end = uint64_t{b.start} + b.size;
    return a.size != 0 && b.size != 0 && a.start < b_end && b.start < a_end;
}

}  // namespace

int ErrUPDTAdjustPartitionSize(UPDTPATCHINFO *table, int count) {
    if (!table) return -1;
    // Work on a copy: a plan that cannot be carried out leaves the table as it was.
    std::vector<UPDTPATCHINFO> plan;
    for (const UPDTPATCHINFO *record = table; !is_end(*record); ++record) plan.push_back(*record);
    if (count > static_cast<int>(plan.size())) count = static_cast<int>(plan.size());

    for (int needy = 0; needy < count; ++needy) {
        // A fixed partition cannot grow: blocks given to it would only
        // shrink and move the others for nothing.
        if (plan[needy].balance < 0 && UPDTIsFixedPartition(plan[needy].part)) {
            kest_syslog(LOG_ERR, "%s(%d): fixed partition [%s] cannot grow", __func__, __LINE__, plan[needy].part);
            return -1;
        }
        while (plan[needy].balance < 0) {
            int donor = find_donor(plan.data(), count, needy);
            if (donor < 0 || plan[donor].balance < 1) {
                kest_syslog(LOG_ERR, "%s(%d): negative balance", __func__, __LINE__);
                return -1;
            }
            --plan[donor].balance;
            --plan[donor].ndelta;
            ++plan[needy].balance;
            ++plan[needy].ndelta;
        }
    }

    // The movable partitions lie one after the other in table order: a
    // partition that grows pushes the later ones up until the donor's
    // shrinking takes the blocks back.
    int64_t shift = 0;
    for (UPDTPATCHINFO &record : plan) {
        if (UPDTIsFixedPartition(record.part)) continue;
        if (shift == 0 && record.ndelta == 0) continue;
        record.start = static_cast<uint32_t>(record.start + shift * gEraseBlockSize);
        record.size = static_cast<uint32_t>(record.size + int64_t{record.ndelta} * gEraseBlockSize);
        record.fneedupdate = 1;
        shift += record.ndelta;
    }

    // Where the partitions do not lie that way, the shifted ones would land on
    // their neighbours (on the boot loader, say): refuse rather than erase them.
    for (size_t moved = 0; moved < plan.size(); ++moved) {
        const UPDTPATCHINFO &before = table[moved];
        if (plan[moved].start == before.start && plan[moved].size == before.size) continue;
        for (size_t other = 0; other < plan.size(); ++other) {
            if (other != moved && overlap(plan[moved], plan[other])) {
                kest_syslog(LOG_ERR, "%s(%d): partition [%s] would overlap [%s] after the resize", __func__,
                            __LINE__, plan[moved].part, plan[other].part);
                return -1;
            }
        }
    }

    std::copy(plan.begin(), plan.end(), table);
    return 0;
}
