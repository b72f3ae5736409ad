/*
 * Builds and takes apart secrets lines of the form "name:" plus a secret, where a secret is the
 * fixed-salt hash, "|" and the stored password text. split_password_text and join_password_text
 * cut that secret at its bar and rejoin it. set_secrets_mode_owner gives the secrets file mode
 * 0640, owner 0 and group 25, opening it without following links.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kest/error.h>
#include <kest/netbkp.h>
#include <kest/password.h>

#include <algorithm>
#include <cstring>

#include "sdk/service/rsyncd.hpp"
#include "sdk/support/error.hpp"

namespace kest::rsyncd {

namespace {

// The size of each part of a composed secret, its NUL included.
constexpr int kPartSize = 769;

}  // namespace

bool set_secrets_mode_owner(int fd) {
    // Both steps are tried even when the first fails, so a failed chmod still lets the owner be
    // set.
    bool mode_set = ::fchmod(fd, kSecretsMode) == 0;
    bool owner_set = ::fchown(fd, kSecretsOwner, kSecretsGroup) == 0;
    return mode_set && owner_set;
}

bool set_secrets_mode_owner(const char *path) {
    // Never follow a link planted where the secrets file belongs.
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool set = set_secrets_mode_owner(fd);
    ::close(fd);
    return set;
}

std::string secrets_key(std::string_view name) {
    std::string key(name);
    key += ':';
    return key;
}

std::string secrets_line(std::string_view name, std::string_view secret) {
    std::string line = secrets_key(name);
    line += secret;
    return line;
}

std::string_view secrets_line_name(std::string_view line) {
    // "bob:xyz|abc" gives "bob"; a line with no ':', '|' or newline is returned whole because npos
    // is clamped to the size.
    return line.substr(0, std::min(line.find_first_of(":|\n"), line.size()));
}

bool split_password_text(std::string_view line, SecretsLineParts &parts) {
    // The first '|' decides the cut, so in "bob:h|a|b" the head is "bob:h" and the text is "a|b".
    size_t bar = line.find('|');
    if (bar == std::string_view::npos) return false;
    parts.head = line.substr(0, bar);
    parts.text = line.substr(bar + 1);
    return true;
}

std::string join_password_text(std::string_view head, std::string_view text) {
    std::string line(head);
    line += '|';
    line += text;
    return line;
}

bool compose_secret(const char *password, std::string &secret) {
    // Each buffer takes one part of up to 768 characters plus its NUL.
    char hash[kPartSize];
    char text[kPartSize];
    if (KESTNetBkpCryptPass(password, hash, sizeof hash) < 0) return false;
    if (KESTStrCryptEncode(password, text, sizeof text) < 0) return false;
    secret = join_password_text(hash, text);
    return true;
}

bool is_valid_rsync_name(std::string_view name) {
    // "bob" passes, while "bo b" or "a,b" fails because a space or comma would split the name in
    // the "auth users" list.
    return !name.empty() && name.find_first_of(":,|\n\r \t") == std::string_view::npos;
}

}  // namespace kest::rsyncd
