#include <kest/backup.h>
#include <kest/error.h>
#include <kest/szlist.h>

#include <cstdlib>
#include <cstring>

#include "sdk/service/backup_conf.hpp"
#include "sdk/support/error.hpp"

namespace {

using namespace kest::backup;

// A copy of the entry `key`, "" when the section lacks it; null when memory
// runs out.
char *copy_entry(const KLIBSzHash *hash, const char *key) {
    const char *value = SzKLIBSzHashGetValue(hash, key);
    return ::strdup(value != nullptr ? value : "");
}

// Fills the parts both record types share. False when memory runs out; the
// caller releases what was filled.
template <typename Record, size_t NInt, size_t NString>
bool fill_record(Record *record, const char *name, const KLIBSzHash *hash, const IntField<Record> (&ints)[NInt],
                 const StringField<Record> (&strings)[NString]) {
    for (const auto &field : ints) record->*field.member = int_from_text(SzKLIBSzHashGetValue(hash, field.key));
    record->szName = ::strdup(name);
    if (record->szName == nullptr) return false;
    for (const auto &field : strings) {
        record->*field.member = copy_entry(hash, field.key);
        if (record->*field.member == nullptr) return false;
    }
    return true;
}

bool bad_arguments(const char *name, const KLIBSzHash *hash) {
    if (name != nullptr && *name != '\0' && hash != nullptr) return false;
    KEST_ERR(ERR_KLIB_BAD_PARAMETER);
    return true;
}

// A new record of the set `name` from its section's entries; null with the
// error code set.
template <typename Record, size_t NInt, size_t NString>
Record *alloc_record(const char *name, const KLIBSzHash *hash, const IntField<Record> (&ints)[NInt],
                     const StringField<Record> (&strings)[NString]) {
    if (bad_arguments(name, hash)) return nullptr;
    auto *record = static_cast<Record *>(std::calloc(1, sizeof(Record)));
    if (record == nullptr || !fill_record(record, name, hash, ints, strings)) {
        free_record(record);
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return nullptr;
    }
    return record;
}

}  // namespace

extern "C" KESTNETBKPCONF *KESTNetBkpConfAlloc(const char *szName, const KLIBSzHash *pHash) {
    return alloc_record(szName, pHash, kNetInts, kNetStrings);
}

extern "C" KESTLOCALBKPCONF *KESTLocalBkpConfAlloc(const char *szName, const KLIBSzHash *pHash) {
    auto *record = alloc_record(szName, pHash, kLocalInts, kLocalStrings);
    if (record == nullptr) return nullptr;
    record->iDestType = dest_type_from_text(SzKLIBSzHashGetValue(pHash, kDestTypeKey));
    return record;
}
