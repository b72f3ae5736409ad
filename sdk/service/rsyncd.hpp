// Internal: the rsync daemon's account files, one implementation of each
// format for the library's account operations and the updater's fix-ups.
//
// "/etc/rsyncd.secrets": one line per rsync name, "name:hash|text" (see
// kest/netbkp.h). "/etc/rsyncd.conf": a line file whose "auth users = a,b"
// line lists the rsync names.
#pragma once

#include <kest/netbkp.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace kest::rsyncd {

// The secrets file's mode and owner after every change: the daemon reads it
// as root, the group lets the service scripts read it.
constexpr mode_t kSecretsMode = 0640;
constexpr uid_t kSecretsOwner = 0;
constexpr gid_t kSecretsGroup = 25;

// Gives the open secrets file (or the file at `path`) its mode and owner.
// Returns false when either step failed (errno tells).
bool set_secrets_mode_owner(int fd);
bool set_secrets_mode_owner(const char *path = SZF_RSYNCD_SECRETS);

// The text that starts the secrets line of `name`: "name:".
std::string secrets_key(std::string_view name);

// The secrets line of `name` with `secret` (everything after the colon).
std::string secrets_line(std::string_view name, std::string_view secret);

// The rsync name of a secrets line: the only part of it fit for the log.
std::string_view secrets_line_name(std::string_view line);

// A secrets line cut at the "|" before its password text: `head` is
// "name:hash", `text` the stored password. False when the line has no "|".
struct SecretsLineParts {
    std::string_view head;
    std::string_view text;
};
bool split_password_text(std::string_view line, SecretsLineParts &parts);

// A secrets line put together again from its head and password text.
std::string join_password_text(std::string_view head, std::string_view text);

// The secret of `password` for its secrets line: the fixed-salt hash, "|"
// and the password's stored text, each part within 768 bytes. Returns false
// with the library error code set (the password never reaches the log).
bool compose_secret(const char *password, std::string &secret);

// True when `name` can stand as one rsync name in both files: not empty and
// without a byte that separates names, fields or lines there.
bool is_valid_rsync_name(std::string_view name);

// The "auth users" line of the daemon configuration.
constexpr const char *kAuthUsersKey = "auth users =";
constexpr const char *kSecretsFileLine = "secrets file = " SZF_RSYNCD_SECRETS;
constexpr int kAuthUsersLineSize = 128;

}  // namespace kest::rsyncd
