// Internal: the user database's files, keys and the steps its operations
// share.
#pragma once

#include <kest/szlist.h>
#include <kest/user.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace kest::user {

constexpr const char *kLivePrefix = "/tmp/.db.user";
constexpr const char *kRebuildPrefix = "/tmp/.db.user.tmp";
constexpr const char *kPasswd = "/etc/passwd";
constexpr const char *kShadow = "/etc/shadow";
constexpr const char *kKestUser = "/etc/kestuser.conf";
constexpr const char *kSmbPasswd = "/usr/kest/etc/private/smbpasswd";
// The intent record of a dump in progress (see account_commit.hpp).
constexpr const char *kCommitIntent = "/etc/.kestuser.commit";
// The renames of a batch whose user files are written while the share
// lists and group members may still name the old users. One line per
// rename, "OLD<TAB>new": the upper-cased old name and the new name as given
// (names hold no newline, and a user name may not hold a tab, so a line
// splits at its last tab). It is one of the files of the dump that commits
// the renames, so it exists exactly when they are committed or will be
// completed by the commit's recovery, and it is removed once the share and
// group lists follow them; until then every writer under all three account
// locks completes those lists first. Beside the text files, so that it is
// renamed into place with them.
constexpr const char *kPendingRenames = "/etc/.kestuser.rename";
// Every file a dump replaces, for the recovery of a dump cut short and the
// removal of leftovers.
inline constexpr const char *kDumpTargets[] = {kPasswd, kShadow, kKestUser, kSmbPasswd, kPendingRenames};
constexpr const char *kDomainUser = "/usr/kest/etc/private/domain_user";
constexpr const char *kHomesDir = "/var/services/homes";
constexpr const char *kDefaultShell = "/bin/csh";

// "#CURRENT_UID" in the uid file: the uid handed out last (no terminator).
constexpr const char *kCurrentUidKey = "#CURRENT_UID";
constexpr int kCurrentUidKeyLength = 12;

// The index line of kestuser.conf that carries the allocation counter.
constexpr const char *kUidIndexTag = "_@UID__INDEX@_";
constexpr const char *kKestUserComment = "# record user misc, format \"user_name:user_privilege:user_mail\"";

// The record files of a set, in the order they are opened and checked.
struct FileSlot {
    const char *suffix;
    KESTBDB *KESTUSERDB::*member;
    int mode;
    int allow_duplicates;
    const char *text_path;  // the text file it mirrors (the uid file: passwd)
    bool text_may_be_missing;
};
extern const FileSlot kFileSlots[5];

// True when `path` is a text file that older firmware lacks (its slot says
// so) and it does not exist: it then reads as empty, of time 0.
bool optional_text_missing(const char *path);

// The upper-cased name and its key length (NUL counted). Returns false with
// the error code set: the upper-casing's own, or 0x4000 when the result
// does not fit `limit` bytes with its NUL.
bool upper_name(const char *name, std::string &upper, int limit = KEST_USER_UPPER_NAME_SIZE);

// The key of a name passed with a length: without NUL, or with it counted
// (0: measure the name).
std::string name_key(const char *name, int length);

// "%06d" of the uid, the uid file's key (NUL counted in its length).
std::string uid_key(int uid);

inline bool is_domain_name(std::string_view name) { return name.find('\\') != std::string_view::npos; }

// Splits a line at every ':'.
std::vector<std::string_view> split_fields(std::string_view line);

// Reads the NUL-terminated text stored under `key` (its NUL counted in the
// key). Returns 0 with the text (its NUL dropped), or -1 with the code of
// KESTBDbGet.
int get_text(KESTBDB *db, const std::string &key, std::string &text);
// The same look-up for a key that may well be absent: 1 with the text, 0
// when absent (the error state untouched), -1 on a failed read.
int find_text(KESTBDB *db, const std::string &key, std::string &text);

// Reads the passwd line of the user stored under the upper name. Returns 0,
// or -1 with 0x1D00 (no such user) or the code of KESTBDbGet.
int get_passwd_line(KESTUSERDB *db, const std::string &upper, std::string &line);

// Stores `text` and its NUL under `key` (NUL counted).
int set_text(KESTBDB *db, const std::string &key, const std::string &text);

// Deletes the key; an absent key is no failure.
int delete_if_present(KESTBDB *db, const std::string &key);

// The largest uid key of the uid file. Returns 0 with it, or -1 with 0xB200
// when the file holds none.
int largest_uid(KESTUSERDB *db, int &uid);

// Removes the five files of the set named by `prefix`. Returns false when a
// file that exists could not be removed.
bool remove_set_files(const char *prefix);

// Loads the domain users into the name file when the appliance is a
// domain member with file sharing running. Returns 0, or -1.
int domain_build(KESTUSERDB *db);

// The identity of each text file of the set, taken before it is read (a
// build) or as it was written (a dump), for the text stamps.
enum TextFile { kPasswdText, kShadowText, kKestUserText, kSmbText, kTextFiles };
inline constexpr const char *kTextPaths[kTextFiles] = {kPasswd, kShadow, kKestUser, kSmbPasswd};
struct TextStamps {
    struct stat status[kTextFiles] = {};
    bool present[kTextFiles] = {};
};

// Takes the status of every text file; an optional one may be missing.
// Returns 0, or -1 with 0x2700 after logging.
int take_text_stamps(TextStamps &stamps);

// Stores the stamps (and the legacy sync times) into the record files:
// passwd into the name and the uid file. Returns 0, or -1.
int store_text_stamps(KESTUSERDB *db, const TextStamps &stamps);

// Lines of a text file that the set cannot hold as accounts are kept in
// the record file that mirrors it (see kept_line.hpp), each after the
// account line it followed.

// Reads the pending renames (see kPendingRenames) into `renames`; no file
// adds none. Returns 0, or -1 with 0x0A00 (unreadable) or 0x0200.
int read_pending_renames(KLIBSzHash *&renames);

// KESTUserDBDump whose commit also writes the pending renames: those still
// pending, each followed to its newest name, and `renames` (upper-cased old
// name -> new name; none: the file is left as it is). Returns 0, or -1.
int dump_set(KESTUSERDB *db, const KLIBSzHash *renames);

// Writes every record file of the set through to the disk. Returns 0, or
// -1 with the code of the first failure.
int sync_set(KESTUSERDB *db);

// Builds the set's path for one suffix.
std::string set_path(const char *prefix, const char *suffix);

}  // namespace kest::user
