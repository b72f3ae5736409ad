#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <kest/proc.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "sdk/account/user_ops.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/shell_arg.hpp"

namespace kest::userops {

namespace {

// A folder name taken from an account name must stay one entry of the
// homes folder: never the folder itself, its parent or a path below it.
bool is_folder_name(std::string_view name) {
    if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos) return true;
    kest_syslog(LOG_ERR, "%s:%d [%.*s] cannot name a home folder.", KEST_HERE, static_cast<int>(name.size()),
                name.data());
    return false;
}

// Moves the folder without a shell, so no byte of either name can change
// what runs; mv keeps the effect (a folder of the new name receives the old
// one inside it).
bool move_folder(const std::string &from, const std::string &to) {
    int status = KLIBProcExec("/bin/mv", from.c_str(), to.c_str(), nullptr, nullptr);
    if (status == 0) return true;
    kest_syslog(LOG_ERR, "%s:%d cmd failed:%s.", KEST_HERE,
                ("mv " + shell_word(from) + " " + shell_word(to)).c_str());
    return false;
}

// Gives the folder to its user; a link planted in its place is not followed.
bool give_folder(const std::string &path, int uid, int gid) {
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder && ::fchown(folder.get(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0;
}

}  // namespace

int UserHomeFoldersUpdate(const char *homes_path, const std::vector<BatchEntry> &entries) {
    int result = 0;
    for (const BatchEntry &entry : entries) {
        if (!entry.done || !entry.renamed()) continue;
        if (!is_folder_name(entry.old_name) || !is_folder_name(entry.user->szName)) {
            result = -1;
            continue;
        }
        // A user who never had a home folder has none to move.
        struct stat old_folder;
        if (::lstat((std::string(homes_path) + "/" + entry.old_name).c_str(), &old_folder) != 0 && errno == ENOENT)
            continue;
        if (!move_folder(std::string(homes_path) + "/" + entry.old_name,
                         std::string(homes_path) + "/" + entry.user->szName))
            result = -1;
    }
    for (const BatchEntry &entry : entries) {
        if (!entry.done || entry.old_name != nullptr) continue;
        if (!is_folder_name(entry.user->szName)) {
            result = -1;
            continue;
        }
        const std::string path = std::string(homes_path) + "/" + entry.user->szName;
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            int saved = errno;
            kest_syslog(LOG_ERR, "%s:%d mkdir user home folder failed. errno:%d, message:%m", KEST_HERE, saved);
            return -1;
        }
        if (!give_folder(path, entry.uid, entry.gid)) {
            kest_syslog(LOG_ERR, "%s:%d chown user home folder failed.", KEST_HERE);
            result = -1;
        }
    }
    return result;
}

}  // namespace kest::userops
