/*
 * Gives the backup-set operations their shared value conversions, the release of records, and the
 * write of one set. write_set checks the name and loads the old section when there is one. It then
 * lets the caller's fill add the record's entries, and finally either replaces the old section or
 * appends a new one, creating the file first when it is absent.
 */
#include "sdk/service/backup_conf.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <kest/error.h>
#include <kest/file.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace kest::backup {

namespace {

// A text's index is its type number: dest_type_from_text returns it and dest_type_text takes it.
constexpr const char *kDestTypeTexts[] = {"internal", "usb", "esata", "usbbkp", "esatabkp"};
constexpr int kDestTypeCount = static_cast<int>(sizeof kDestTypeTexts / sizeof kDestTypeTexts[0]);

template <typename Record, size_t N>
void free_strings(Record *record, const StringField<Record> (&fields)[N]) {
    // Frees each table string and szName; free_record frees the record itself.
    for (const auto &field : fields) std::free(record->*field.member);
    std::free(record->szName);
}

}  // namespace

int int_from_text(const char *text) {
    if (text == nullptr) return 0;
    // strtol gives 0 for text with no leading number and stops at the first non-digit, so "12ab"
    // gives 12.
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Only the first character is kept: 7 gives "7", 12 gives "1" and -3 gives "-".
void int_to_text(int value, char (&out)[2]) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", value);
    out[0] = digits[0];
    out[1] = '\0';
}

int dest_type_from_text(const char *text) {
    if (text == nullptr) return KEST_BKP_DEST_UNKNOWN;
    for (int type = 0; type < kDestTypeCount; ++type)
        if (std::strcmp(text, kDestTypeTexts[type]) == 0) return type;
    return KEST_BKP_DEST_UNKNOWN;
}

const char *dest_type_text(int type) { return type >= 0 && type < kDestTypeCount ? kDestTypeTexts[type] : ""; }

void free_record(KESTNETBKPCONF *record) {
    if (record == nullptr) return;
    free_strings(record, kNetStrings);
    std::free(record);
}

void free_record(KESTLOCALBKPCONF *record) {
    if (record == nullptr) return;
    free_strings(record, kLocalStrings);
    std::free(record);
}

int write_set(const char *source, const char *path, const char *old_name, const char *name,
              const std::function<bool(KLIBSzHash *&)> &fill) {
    // A set whose name no reader can take from its header would be lost.
    if (name == nullptr || *name == '\0' || std::strlen(name) > KEST_BKPSET_NAME_MAX) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    UniqueMalloc<KLIBSzHash> hash(PslKLIBSzHashAlloc(1024));
    if (!hash) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    struct stat status {};
    // A missing file is not an error here, but any other stat failure is. errno is saved before
    // logging can change it.
    const bool file_present = ::stat(path, &status) == 0;
    if (!file_present && errno != ENOENT) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d Failed to stat file [%s], errno=[%d/%m]", source, __LINE__, path, saved);
        KEST_ERR(ERR_KLIB_STAT);
        return -1;
    }
    // Loading the old section first keeps the entries the record does not know.
    const bool rewrite = old_name != nullptr && *old_name != '\0' && file_present;
    // Rewriting needs both an old name and an existing file; otherwise the map starts empty.
    if (rewrite && KLIBFileGetSection(path, old_name, &hash.ref()) < 0) return -1;
    if (!fill(hash.ref())) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }

    if (rewrite) {
        // The section operation tells whether the old set is there at all,
        // even when it holds no entries.
        int replaced = ErrKLIBFileSetSection(path, old_name, name, hash.get(), kEntryFormat);
        if (replaced < 0) {
            kest_syslog(LOG_ERR,
                        "%s:%d ErrKLIBFileSetSection() failed!! szFile=[%s], old_section=[%s], new_section=[%s], "
                        "errno=[0x%04X]",
                        source, __LINE__, path, old_name, name, KLIBErrGet());
            return -1;
        }
        // A positive answer means the old section was found and replaced. 0 means it is absent, so
        // the set is appended below.
        if (replaced > 0) return 0;
    }

    if (!file_present) {
        // O_EXCL makes the call fail if the file appeared after stat. The empty file is closed at
        // scope end, before the section is added.
        UniqueFd created(::open(path, O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_SYNC | O_CLOEXEC, 0777));
        if (!created) {
            int saved = errno;
            kest_syslog(LOG_ERR, "%s:%d Failed to open file [%s], errno=[%d/%m]", source, __LINE__, path, saved);
            KEST_ERR(ERR_KLIB_OPEN);
            return -1;
        }
    }
    // A result of 0 counts as a failure, just like a negative one.
    if (ErrKLIBFileAddSection(path, name, hash.get(), kEntryFormat) <= 0) {
        kest_syslog(LOG_ERR, "%s:%d ErrKLIBFileAddSection() failed!! szFile=[%s], section=[%s], errno=[0x%04X]",
                    source, __LINE__, path, name, KLIBErrGet());
        return -1;
    }
    return 0;
}

}  // namespace kest::backup
