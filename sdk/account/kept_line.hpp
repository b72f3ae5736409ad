// Internal: lines of a text file that a record set cannot hold, kept
// verbatim in the record file that mirrors the text file and written back
// at their place by every dump.
#pragma once

#include <kest/bdb.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace kest::account {

// A line (or, for smb.conf, a whole section) a build could not store:
// malformed, a compat entry, a name that cannot be keyed or that another
// line holds in another letter case, a NUL byte. Nothing a tool or an
// administrator wrote is lost by a dump.
struct KeptLine {
    std::string after;  // key of the record line before it, without NUL; empty: the file's start
    std::string line;   // as read, without its last newline
};

// Stores a kept line (the `sequence`-th of its file) under a marker-style
// key, so that record walks skip it, and logs it once, at its build.
// Returns 0, or -1.
int keep_line(KESTBDB *db, const char *path, int sequence, const std::string &after, const std::string &line);

// Reads the kept lines of a record file in their order. Returns 0, or -1.
int kept_lines(KESTBDB *db, std::vector<KeptLine> &lines);

// How the lines of a text file name their entries.
enum class KeptNames {
    kColonFile,  // passwd, group: the text before the first colon (not in comment and compat lines)
    kSmbConf,    // smb.conf: the header of a kept section
};

// Whether a kept line of `db` names the entry whose upper-cased name is
// `upper`, in any letter case. The programs that read the text file still
// see that entry: a second one of the name would clash with it.
bool kept_name_taken(KESTBDB *db, KeptNames kind, const std::string &upper);

// The kept lines of one record file while its text file is written: each
// after the line it followed, the rest where the caller says.
class KeptLineWriter {
public:
    int load(KESTBDB *db) { return kept_lines(db, lines_); }
    // Writes the lines not yet written that followed `after`. False when
    // writing failed.
    bool write_after(FILE *out, const std::string &after);
    // Writes the lines not yet written that `keep` accepts (all of them
    // without one); the others are left out, each logged.
    bool write_rest(FILE *out, const char *path, bool (*keep)(const KeptLine &) = nullptr);

private:
    std::vector<KeptLine> lines_;
    std::set<size_t> written_;
};

}  // namespace kest::account
