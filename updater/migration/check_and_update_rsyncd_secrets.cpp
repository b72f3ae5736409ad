// The new rsync daemon reads the password text of every secrets line as
// base64; older builds stored it as it was typed. Each line that is not
// base64 yet is encoded, the others are kept.
//
// The file holds credentials: no password text, decoded or encoded, ever
// reaches the log, and the new file is readable by its owner only until it
// has its final mode and owner.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <kest/error.h>
#include <kest/str.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/file/line_reader.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"

namespace {

constexpr const char *kSecrets = "/etc/rsyncd.secrets";
constexpr const char *kSecretsTemp = "/etc/rsyncd.secrets.tmp";
// The rsync daemon reads the secrets as root; the group lets the service
// scripts read them too.
constexpr gid_t kSecretsGroup = 25;

// The rsync name of a secrets line, the only part of it fit for the log.
std::string rsync_name(const char *line) { return std::string(line, std::strcspn(line, ":|\n")); }

// Writes one secrets line; false when the write failed.
bool write_line(FILE *out, const char *account, const char *password) {
    return std::fprintf(out, "%s|%s\n", account, password) >= 0;
}

void log_open_failure(const char *path, int line) {
    int saved = errno;
    kest_syslog(LOG_ERR, "%s (%s):%d fail to open [%s]! errno=%d/%m", kUPDTSourceName, "CheckAndUpdateRsyncdSecrets",
                line, path, saved);
}

// Opens the temporary file for the new secrets, readable by its owner only.
kest::UniqueFile open_temp() {
    kest::UniqueFd fd(::open(kSecretsTemp, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    // A file left by an earlier run keeps its mode through O_TRUNC.
    if (!fd || ::fchmod(fd.get(), 0600) != 0) return kest::UniqueFile();
    kest::UniqueFile out(::fdopen(fd.get(), "w+"));
    if (out) fd.release();
    return out;
}

}  // namespace

int CheckAndUpdateRsyncdSecrets(void) {
    kest::UniqueFile in(std::fopen(kSecrets, "re"));
    if (!in) {
        log_open_failure(kSecrets, __LINE__);
        return -1;
    }
    kest::UniqueFile out = open_temp();
    if (!out) {
        log_open_failure(kSecretsTemp, __LINE__);
        ::unlink(kSecretsTemp);
        return -1;
    }
    // The old secrets stand until the rename; a temporary copy of them never
    // stays behind.
    kest::ScopeExit remove_temp([] { ::unlink(kSecretsTemp); });

    std::vector<char> decoded;
    kest::file::LineReader reader(in.get());
    while (reader.next()) {
        char *line = reader.data();
        if (KLIBStrTrimSpace(line, nullptr) < 0) {
            kest_syslog(LOG_ERR, "%s (%s):%d KLIBStrTrimSpace() failed! szInput[%s], errno=[0x%04X]",
                        kUPDTSourceName, __func__, __LINE__, rsync_name(line).c_str(), KLIBErrGet());
            continue;
        }
        // A line without its password text is no secrets line.
        char *bar = std::strchr(line, '|');
        if (bar == nullptr) continue;
        *bar = '\0';
        const char *account = line;
        const char *password = bar + 1;
        const int length = static_cast<int>(std::strlen(password));
        const std::string name = rsync_name(account);
        kest_syslog(LOG_DEBUG, "%s (%s):%d szAuth=%s, len=%d", kUPDTSourceName, __func__, __LINE__, name.c_str(),
                    length);

        if (decoded.size() < static_cast<size_t>(length)) decoded.resize(static_cast<size_t>(length));
        int decoded_size = static_cast<int>(decoded.size());
        const bool is_base64 = Base64Decode(password, length, decoded.data(), &decoded_size) == 1;
        kest_syslog(LOG_DEBUG, "%s (%s):%d szDecodePass len=%d", kUPDTSourceName, __func__, __LINE__,
                    decoded_size);
        bool written;
        if (is_base64) {
            written = write_line(out.get(), account, password);
        } else {
            // The terminating zero byte goes into the encoding as well: the
            // daemon decodes the text into a C string.
            const char *encoded = SzBase64EncodeOneLine(password, length + 1);
            if (encoded == nullptr) {
                // Dropping the line would lock the account out; as it was,
                // it can still be set again.
                kest_syslog(LOG_ERR, "%s (%s):%d SzBase64EncodeOneLine() failed! inputBuf(auth:secret) = [%s]",
                            kUPDTSourceName, __func__, __LINE__, name.c_str());
                written = write_line(out.get(), account, password);
            } else {
                kest_syslog(LOG_DEBUG, "%s (%s):%d szEncodePass len=%d", kUPDTSourceName, __func__, __LINE__,
                            static_cast<int>(std::strlen(encoded)));
                written = write_line(out.get(), account, encoded);
            }
        }
        if (!written) {
            int saved = errno;
            kest_syslog(LOG_ERR, "%s (%s):%d write %s failed! errno=%d/%m", kUPDTSourceName, __func__, __LINE__,
                        kSecretsTemp, saved);
            return -1;
        }
    }
    // A secrets file cut short would lock out every account after the cut.
    if (!reader.at_end()) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s (%s):%d read %s failed! errno=%d/%m", kUPDTSourceName, __func__, __LINE__, kSecrets,
                    saved);
        return -1;
    }
    in.reset();
    const int out_fd = ::fileno(out.get());
    if (std::fflush(out.get()) != 0 || ::fsync(out_fd) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s (%s):%d write %s failed! errno=%d/%m", kUPDTSourceName, __func__, __LINE__,
                    kSecretsTemp, saved);
        return -1;
    }
    // The final mode and owner are in place before the file takes its name.
    [[maybe_unused]] int ignored = ::fchmod(out_fd, 0640);
    ignored = ::fchown(out_fd, 0, kSecretsGroup);
    if (out.close() != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s (%s):%d write %s failed! errno=%d/%m", kUPDTSourceName, __func__, __LINE__,
                    kSecretsTemp, saved);
        return -1;
    }
    if (::rename(kSecretsTemp, kSecrets) != 0) {
        int saved = errno;
        kest_syslog(LOG_WARNING, "%s (%s):%d rename %s file failed! errno=%d/%m", kUPDTSourceName, __func__, __LINE__,
                    kSecretsTemp, saved);
        return -1;
    }
    remove_temp.dismiss();
    return 0;
}
