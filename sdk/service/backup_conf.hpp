// Internal: what the backup-set operations share: the keys of the two record
// types, the conversions of their values, and the write of one set.
#pragma once

#include <kest/backup.h>
#include <kest/szlist.h>

#include <cstddef>
#include <functional>

namespace kest::backup {

// Entry lines: tab-indented, value in double quotes.
inline constexpr const char *kEntryFormat = "\t%s=\"%s\"\n";

template <typename Record>
struct IntField {
    const char *key;
    int Record::*member;
};

template <typename Record>
struct StringField {
    const char *key;
    char *Record::*member;
};

inline constexpr IntField<KESTNETBKPCONF> kNetInts[] = {
    {"last_bkp_status", &KESTNETBKPCONF::iLastBkpStatus}, {"ssh", &KESTNETBKPCONF::iSsh},
    {"blockbkp", &KESTNETBKPCONF::iBlockBkp},             {"incrbkp", &KESTNETBKPCONF::iIncrBkp},
    {"server_type", &KESTNETBKPCONF::iServerType},
};

inline constexpr StringField<KESTNETBKPCONF> kNetStrings[] = {
    {"bkp_server", &KESTNETBKPCONF::szServer},       {"bkp_ip", &KESTNETBKPCONF::szServerIP},
    {"bkp_auth_user", &KESTNETBKPCONF::szAuthUser},  {"server_pass", &KESTNETBKPCONF::szServerPass},
    {"last_bkp_time", &KESTNETBKPCONF::szLastBkpTime}, {"bkp_module", &KESTNETBKPCONF::szModule},
    {"server_pass2", &KESTNETBKPCONF::szServerPass2}, {"bkp_shares", &KESTNETBKPCONF::szBkpShares},
    {"bkp_apps", &KESTNETBKPCONF::szBkpApps},
};

// "dest_type" has texts of its own, not numbers.
inline constexpr const char *kDestTypeKey = "dest_type";

inline constexpr IntField<KESTLOCALBKPCONF> kLocalInts[] = {
    {"incrbkp", &KESTLOCALBKPCONF::iIncrBkp},
};

inline constexpr StringField<KESTLOCALBKPCONF> kLocalStrings[] = {
    {"dest_id", &KESTLOCALBKPCONF::szDestId},           {"dest_share", &KESTLOCALBKPCONF::szDestShare},
    {"bkp_shares", &KESTLOCALBKPCONF::szBkpShares},     {"bkp_apps", &KESTLOCALBKPCONF::szBkpApps},
    {"last_bkp_time", &KESTLOCALBKPCONF::szLastBkpTime}, {"last_bkp_result", &KESTLOCALBKPCONF::szLastBkpResult},
};

// The decimal value of `text`; 0 when it is not a number, the nearest int
// when it is out of range.
int int_from_text(const char *text);

// The stored form of an integer: the first character of its decimal text,
// the form every reader of the files expects. `out` holds two bytes.
void int_to_text(int value, char (&out)[2]);

// Puts the record's entries of the two tables into `hash`, numbers first, in
// table order; a null string as "". False when the map could not grow.
template <typename Record, size_t NInt, size_t NString>
bool put_fields(KLIBSzHash *&hash, const Record &record, const IntField<Record> (&ints)[NInt],
                const StringField<Record> (&strings)[NString]) {
    for (const auto &field : ints) {
        char text[2];
        int_to_text(record.*field.member, text);
        if (KLIBSzHashSetValue(&hash, field.key, text) < 0) return false;
    }
    for (const auto &field : strings) {
        const char *value = record.*field.member;
        if (KLIBSzHashSetValue(&hash, field.key, value != nullptr ? value : "") < 0) return false;
    }
    return true;
}

// KEST_BKP_DEST_* of a "dest_type" text; KEST_BKP_DEST_UNKNOWN for any other
// text or none.
int dest_type_from_text(const char *text);

// The "dest_type" text of a destination type; "" for an unknown one.
const char *dest_type_text(int type);

// Releases a record's strings and the record; null is ignored.
void free_record(KESTNETBKPCONF *record);
void free_record(KESTLOCALBKPCONF *record);

// Writes one set into `path` under `name`: loads the section `old_name`
// (when given and not empty), lets `fill` put the record's entries into the
// map, then replaces that section (renaming it to `name`) or, when there is
// none, appends a new section, creating the file if it does not exist.
// `fill` returns false when the map could not grow. Messages name `source`,
// the public operation's source file. Returns 0 or -1 with the error code
// set.
int write_set(const char *source, const char *path, const char *old_name, const char *name,
              const std::function<bool(KLIBSzHash *&)> &fill);

}  // namespace kest::backup
