// Lines a record set cannot hold, kept verbatim in its record files.
#include "sdk/account/kept_line.hpp"

#include <kest/error.h>
#include <kest/file.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sdk/account/account_name.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace kest::account {

namespace {

// "#KEPT@" and eight digits, no terminator: a marker-style key, so the
// record walks of every program skip it, in the file's order.
constexpr char kKeptPrefix[] = "#KEPT@";
// Prefix length without the terminating NUL; key comparisons use only these bytes.
constexpr size_t kKeptPrefixLength = sizeof kKeptPrefix - 1;

// The start of a line for the log, NUL bytes shown as '?'.
std::string shown(const std::string &line) {
    // Example: a 300-byte line is cut to its first 120 bytes, and newlines in it also become '?'.
    std::string text = line.substr(0, 120);
    for (char &c : text)
        if (c == '\0' || c == '\n') c = '?';
    return text;
}

// The name a kept line gives its entry, or an empty text when it names none.
std::string held_name(const std::string &line, KeptNames kind) {
    // A kept smb.conf entry is a whole section, so only its first line, the header, is searched,
    // between the first '[' and the last ']', and only when KLIBFileIsSectionLine accepts it.
    if (kind == KeptNames::kSmbConf) {
        const std::string header = line.substr(0, line.find('\n'));
        size_t open = header.find('['), close = header.rfind(']');
        if (!KLIBFileIsSectionLine(header.c_str(), static_cast<int>(header.size())) || open == std::string::npos ||
            close == std::string::npos || close < open)
            return {};
        return header.substr(open + 1, close - open - 1);
    }
    size_t colon = line.find(':');
    // Comment lines, compat lines starting with '+' or '-', and lines with nothing before a colon
    // name no entry.
    if (colon == std::string::npos || colon == 0 || line[0] == '#' || line[0] == '+' || line[0] == '-') return {};
    return line.substr(0, colon);
}

}  // namespace

int keep_line(KESTBDB *db, const char *path, int sequence, const std::string &after, const std::string &line) {
    char key[32];
    // Sequence 7 gives "#KEPT@00000007". The zero padding keeps key order equal to file order. The
    // returned length leaves out the NUL, so the NUL is not part of the key.
    int length = std::snprintf(key, sizeof key, "%s%08d", kKeptPrefix, sequence);
    // The value is the preceding record key, then a NUL, then the line. kept_lines splits at the
    // first NUL, so a NUL inside the line itself survives.
    std::string value = after;
    value.push_back('\0');
    value += line;
    kest_syslog(LOG_WARNING, "%s:%d %s line kept as it is, not an account: [%s]", KEST_HERE, path,
                shown(line).c_str());
    return KESTBDbSet(db, key, length, value.data(), static_cast<int>(value.size()));
}

int kept_lines(KESTBDB *db, std::vector<KeptLine> &lines) {
    // Both buffers are passed by reference to the cursor, which reads each record's key and value
    // into them.
    UniqueMalloc<void> key, value;
    int key_size = static_cast<int>(kKeptPrefixLength);
    int value_size = 0;
    key.reset(std::malloc(kKeptPrefixLength));
    if (!key) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    std::memcpy(key.get(), kKeptPrefix, kKeptPrefixLength);
    // The first read starts at the bare prefix key; every later read moves to the next record.
    KESTBDbCursorSetType(db, KEST_BDB_CUR_AT_KEY);
    while (KESTBDbCursorGet(db, 0, &key.ref(), &key_size, &value.ref(), &value_size) == 0) {
        KESTBDbCursorSetType(db, KEST_BDB_CUR_NEXT);
        // The walk ends at the first key outside the kept range and returns 0 without checking the
        // error code.
        if (key_size < static_cast<int>(kKeptPrefixLength) ||
            std::memcmp(key.get(), kKeptPrefix, kKeptPrefixLength) != 0)
            return 0;
        std::string_view stored(static_cast<const char *>(value.get()), static_cast<size_t>(value_size));
        size_t nul = stored.find('\0');
        // A value with no NUL is skipped rather than failing the whole read.
        if (nul == std::string_view::npos) continue;
        lines.push_back({std::string(stored.substr(0, nul)), std::string(stored.substr(nul + 1))});
    }
    // A cursor failure counts as success only when it means the records ran out.
    return KLIBErrGet() == ERR_KLIB_NO_MORE_RECORDS ? 0 : -1;
}

bool kept_name_taken(KESTBDB *db, KeptNames kind, const std::string &upper) {
    std::vector<KeptLine> lines;
    // A read failure gives false, the same answer as no match.
    if (kept_lines(db, lines) != 0) return false;
    for (const auto &kept : lines) {
        const std::string name = held_name(kept.line, kind);
        // The name is upper-cased through upper_key into a fixed buffer. A name it cannot key (a
        // result that is not positive) is passed over. Comparing with `upper` makes the match
        // case-insensitive.
        char key[512];
        if (!name.empty() && upper_key(name.c_str(), key, sizeof key) > 0 && upper == key) return true;
    }
    return false;
}

bool KeptLineWriter::write_after(FILE *out, const std::string &after) {
    for (size_t i = 0; i < lines_.size(); ++i) {
        // written_ makes sure each line is written once across all calls. Lines sharing the same
        // `after` come out in their stored order.
        if (written_.count(i) || lines_[i].after != after) continue;
        written_.insert(i);
        if (!kest::file::write_line(out, lines_[i].line)) return false;
    }
    return true;
}

bool KeptLineWriter::write_rest(FILE *out, const char *path, bool (*keep)(const KeptLine &)) {
    for (size_t i = 0; i < lines_.size(); ++i) {
        // insert both tests and marks the line, so a line that `keep` refuses is never written by
        // a later call either.
        if (!written_.insert(i).second) continue;
        if (keep && !keep(lines_[i])) {
            kest_syslog(LOG_WARNING, "%s:%d %s line left out, its record is gone: [%s]", KEST_HERE, path,
                        shown(lines_[i].line).c_str());
            continue;
        }
        // A write failure stops at once; the lines after it stay unmarked.
        if (!kest::file::write_line(out, lines_[i].line)) return false;
    }
    return true;
}

}  // namespace kest::account
