/*
 * Reads every backup set of one type from its section file into a newly allocated array of
 * records. KESTBackupConfGetAll picks the record type, and get_all sizes a SetArray from the
 * section count. It then reads the file line by line: each header line turns the entries gathered
 * for the previous set into a record, and each later key=value line is trimmed, split and put into
 * the entries map. SetType gives each record type its file, type code and allocator, and SetArray
 * frees what it holds unless release hands the array out.
 */
#include <syslog.h>

#include <kest/backup.h>
#include <kest/error.h>
#include <kest/file.h>
#include <kest/str.h>
#include <kest/szlist.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "sdk/file/line_reader.hpp"
#include "sdk/service/backup_conf.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

// Only the two specialized record types have traits, so get_all builds for no other.
template <typename Record>
struct SetType;

template <>
struct SetType<KESTNETBKPCONF> {
    static constexpr int kType = BACKUP_TYPE_NETBKP;
    static constexpr const char *kPath = SZF_NETBKP_CONF;
    static constexpr const char *kAllocName = "KESTNetBkpConfAlloc";
    static KESTNETBKPCONF *alloc(const char *name, const KLIBSzHash *hash) { return KESTNetBkpConfAlloc(name, hash); }
};

template <>
struct SetType<KESTLOCALBKPCONF> {
    static constexpr int kType = BACKUP_TYPE_LOCALBKP;
    static constexpr const char *kPath = SZF_LOCALBKP_CONF;
    static constexpr const char *kAllocName = "KESTLocalBkpConfAlloc";
    static KESTLOCALBKPCONF *alloc(const char *name, const KLIBSzHash *hash) {
        return KESTLocalBkpConfAlloc(name, hash);
    }
};

// The set name of a header line: the text after its first '[' up to its
// last ']'. False, with the error code set, when there is none or it is
// longer than a set name may be.
bool parse_set_name(std::string_view header, std::string &name) {
    // Example: "[daily]" gives "daily" and "[a]b]" gives "a]b", while "[]" fails because close
    // must lie past open + 1.
    size_t open = header.find('[');
    size_t close = header.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return false;
    }
    if (close - open - 1 > KEST_BKPSET_NAME_MAX) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return false;
    }
    name.assign(header.substr(open + 1, close - open - 1));
    return true;
}

// The records read so far; released with the array unless handed out.
template <typename Record>
class SetArray {
public:
    // calloc may fail; the caller checks with operator bool.
    explicit SetArray(int capacity)
        : capacity_(capacity), records_(static_cast<Record **>(std::calloc(capacity, sizeof(Record *)))) {}
    SetArray(const SetArray &) = delete;
    SetArray &operator=(const SetArray &) = delete;
    // KESTBackupConfFreeAll ignores a count of 0, so an array holding no records is freed
    // directly.
    ~SetArray() {
        if (stored_ > 0)
            KESTBackupConfFreeAll(records_, stored_, SetType<Record>::kType);
        else
            std::free(records_);
    }

    explicit operator bool() const { return records_ != nullptr; }
    int stored() const { return stored_; }
    bool full() const { return stored_ >= capacity_; }
    void store(Record *record) { records_[stored_++] = record; }
    Record **release() {
        // With stored_ reset and records_ null, the destructor only frees a null pointer.
        stored_ = 0;
        return std::exchange(records_, nullptr);
    }

private:
    int capacity_;
    Record **records_;
    int stored_ = 0;
};

template <typename Record>
int get_all(Record ***out) {
    const char *path = SetType<Record>::kPath;
    // A count of 0 returns 0, leaving *out null as the caller set it.
    int count = KESTBackupConfSectionCount(path);
    if (count < 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBackupConfSectionCount() failed!! errno=[0x%04X]", KEST_HERE, KLIBErrGet());
        return -1;
    }
    if (count == 0) return 0;

    SetArray<Record> sets(count);
    kest::UniqueMalloc<KLIBSzList> pair(PslKLIBSzListAlloc(512));
    kest::UniqueMalloc<KLIBSzHash> entries(PslKLIBSzHashAlloc(1024));
    if (!sets || !pair || !entries) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    // "re" opens the file close-on-exec.
    kest::UniqueFile in(std::fopen(path, "re"));
    if (!in) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }

    // The file may have gained a section since it was counted: never store
    // more records than the array holds.
    auto fits = [&sets, count] {
        // With a count of 2 and three sections in the file, the third set is refused at end of
        // file, when two records are already stored.
        if (!sets.full()) return true;
        kest_syslog(LOG_ERR, "%s:%d iCount [%d] >= cBkpset [%d].", KEST_HERE, sets.stored(), count);
        return false;
    };
    auto store_open_set = [&sets, &entries](const std::string &name) {
        Record *record = SetType<Record>::alloc(name.c_str(), entries.get());
        if (record == nullptr) {
            kest_syslog(LOG_ERR, "%s:%d %s() failed!! szCurSetName=[%s], idx=[%d], errno=[0x%04X]", KEST_HERE,
                        SetType<Record>::kAllocName, name.c_str(), sets.stored(), KLIBErrGet());
            return false;
        }
        sets.store(record);
        return true;
    };

    bool set_open = false;
    std::string name;
    kest::file::LineReader reader(in.get());
    while (reader.next()) {
        char *line = reader.data();
        if (KLIBFileIsSectionLine(line, static_cast<int>(reader.length())) == 1) {
            if (!fits()) return -1;
            // A header closes the set before it: that set's collected entries become a record.
            if (set_open && !store_open_set(name)) return -1;
            set_open = parse_set_name(reader.line(), name);
            // A header whose name does not parse leaves no set open, so its entries are skipped up
            // to the next header.
            if (!set_open) {
                std::string shown(reader.line());
                while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
                kest_syslog(LOG_ERR, "%s:%d Failed to parse section name[%s], errno=[0x%04X]", KEST_HERE,
                            shown.c_str(), KLIBErrGet());
                continue;
            }
            // Emptied so that one set's entries never appear in the next.
            KLIBSzHashClear(entries.get());
            continue;
        }
        // Lines before the first header are ignored.
        if (!set_open) continue;
        // Trimmed in place; a line left empty is skipped.
        if (KLIBStrTrimSpace(line, nullptr) < 0) {
            kest_syslog(LOG_ERR, "%s:%d KLIBStrTrimSpace() failed! szInput[%s], errno=[0x%04X]", KEST_HERE, line,
                        KLIBErrGet());
            return -1;
        }
        if (*line == '\0') continue;
        KLIBSzListReset(pair.get());
        // A line that does not split into key and value is logged and skipped, not treated as
        // fatal.
        if (KLIBStrSepPair(line, &pair.ref()) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KLIBStrSepPair [%s] failed!! errno=[0x%04X]", KEST_HERE, line, KLIBErrGet());
            continue;
        }
        if (KLIBSzHashSetValue(&entries.ref(), KLIBSzListGet(pair.get(), 0), KLIBSzListGet(pair.get(), 1)) < 0) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            kest_syslog(LOG_ERR, "%s:%d KLIBSzHashSetValue() failed. errno=[0x%04X]", KEST_HERE, KLIBErrGet());
            return -1;
        }
    }
    // A read error would hand out a partial list as if it were the whole file.
    if (!reader.at_end()) {
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    // The last set has no header after it, so it is stored here.
    if (set_open && (!fits() || !store_open_set(name))) return -1;

    int stored = sets.stored();
    *out = stored > 0 ? sets.release() : nullptr;
    return stored;
}

}  // namespace

extern "C" int KESTBackupConfGetAll(void *ppArray, int type) {
    if (ppArray == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Any type other than BACKUP_TYPE_NETBKP reads the local backup file.
    if (type == BACKUP_TYPE_NETBKP) {
        auto **out = static_cast<KESTNETBKPCONF ***>(ppArray);
        *out = nullptr;
        return get_all(out);
    }
    auto **out = static_cast<KESTLOCALBKPCONF ***>(ppArray);
    *out = nullptr;
    return get_all(out);
}
