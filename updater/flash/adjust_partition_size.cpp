// Resizing the flash plan: a grown image takes erase blocks from a partition
// the update rewrites anyway, and the rewritten partitions between the two
// in the flash move.
#include <syslog.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "sdk/support/log.hpp"
#include "updater/flash/flash_plan.hpp"

namespace {

// The all-zero record that ends the table.
bool is_end(const UPDTPATCHINFO &record) { return record.part[0] == '\0'; }

// On a FIS flash only a partition the update erases and writes anyway may
// give or take blocks: one it leaves alone must keep its place and contents.
// The fixed ones never move, whatever their data lengths say.
bool may_resize(const UPDTPATCHINFO &record, UPDTResizeScope scope) {
    if (UPDTIsFixedPartition(record.part)) return false;
    return scope == UPDTResizeScope::kAnyMovable || record.fneedupdate;
}

// Record numbers in flash order; the table's order says nothing about where
// a partition lies.
std::vector<int> flash_order(const std::vector<UPDTPATCHINFO> &plan) {
    std::vector<int> order(plan.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return plan[a].start < plan[b].start; });
    return order;
}

// The donor for `needy`: among the resizable partitions lying next to it in
// the flash with no fixed or untouched partition in between (those could not
// move out of the way), the one with the largest balance, the earlier record
// of equal ones; -1 when there is none.
int find_donor(const std::vector<UPDTPATCHINFO> &plan, const std::vector<int> &order, int count, int needy,
               UPDTResizeScope scope) {
    auto resizable = [&](int record) { return record < count && may_resize(plan[record], scope); };
    const int at = static_cast<int>(std::find(order.begin(), order.end(), needy) - order.begin());
    int donor = -1;
    auto consider = [&](int record) {
        if (donor < 0 || plan[record].balance > plan[donor].balance ||
            (plan[record].balance == plan[donor].balance && record < donor))
            donor = record;
    };
    for (int pos = at - 1; pos >= 0 && resizable(order[pos]); --pos) consider(order[pos]);
    for (int pos = at + 1; pos < static_cast<int>(order.size()) && resizable(order[pos]); ++pos) consider(order[pos]);
    return donor;
}

bool overlap(const UPDTPATCHINFO &a, const UPDTPATCHINFO &b) {
    uint64_t a_end = uint64_t{a.start} + a.size, b_end = uint64_t{b.start} + b.size;
    return a.size != 0 && b.size != 0 && a.start < b_end && b.start < a_end;
}

}  // namespace

int ErrUPDTAdjustPartitionSize(UPDTPATCHINFO *table, int count, UPDTResizeScope scope) {
    if (!table) return -1;
    // Work on a copy: a plan that cannot be carried out leaves the table as it was.
    std::vector<UPDTPATCHINFO> plan;
    for (const UPDTPATCHINFO *record = table; !is_end(*record); ++record) plan.push_back(*record);
    if (count > static_cast<int>(plan.size())) count = static_cast<int>(plan.size());
    const std::vector<int> order = flash_order(plan);

    for (int needy = 0; needy < count; ++needy) {
        if (plan[needy].balance >= 0) continue;
        // Blocks given to a partition that is not rewritten would only
        // shrink and move the others for nothing.
        if (UPDTIsFixedPartition(plan[needy].part)) {
            kest_syslog(LOG_ERR, "%s(%d): fixed partition [%s] cannot grow", __func__, __LINE__, plan[needy].part);
            return -1;
        }
        if (!may_resize(plan[needy], scope)) {
            kest_syslog(LOG_ERR, "%s(%d): partition [%s] without a new image cannot grow", __func__, __LINE__,
                        plan[needy].part);
            return -1;
        }
        while (plan[needy].balance < 0) {
            int donor = find_donor(plan, order, count, needy, scope);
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

    // In flash order a partition that grows pushes the ones above it up until
    // the donor's shrinking takes the blocks back (or a donor below it gives
    // them and the ones in between move down): the shift is back to 0 at the
    // end of every run of rewritten partitions, so nothing else moves.
    int64_t shift = 0;
    for (int record : order) {
        UPDTPATCHINFO &patch = plan[record];
        if (shift == 0 && patch.ndelta == 0) continue;
        if (!may_resize(patch, scope)) {
            kest_syslog(LOG_ERR, "%s(%d): partition [%s] would have to move", __func__, __LINE__, patch.part);
            return -1;
        }
        patch.start = static_cast<uint32_t>(patch.start + shift * gEraseBlockSize);
        patch.size = static_cast<uint32_t>(patch.size + int64_t{patch.ndelta} * gEraseBlockSize);
        patch.fneedupdate = 1;
        shift += patch.ndelta;
    }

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
