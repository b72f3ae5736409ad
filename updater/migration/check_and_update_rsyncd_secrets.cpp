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
#include <kest/netbkp.h>
#include <kest/str.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/file/line_reader.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/service/rsyncd.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"

namespace {

constexpr const char *kSecrets = SZF_RSYNCD_SECRETS;
constexpr const char *kSecretsTemp = SZF_RSYNCD_SECRETS ".tmp";

// The rsync name of a secrets line, the only part of it fit for the log.
std::string rsync_name(std::string_view line) { return std::string(kest::rsyncd::secrets_line_name(line)); }

// Writes one secrets line; false when the write failed.
bool write_line(FILE *out, std::string_view head, std::string_view text) {
    return kest::file::write_line(out, kest::rsyncd::join_password_text(head, text));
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
        kest::rsyncd::SecretsLineParts parts;
        if (!kest::rsyncd::split_password_text(line, parts)) continue;
        const std::string_view account = parts.head;
        const char *password = parts.text.data();
        const int length = static_cast<int>(parts.text.size());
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
    [[maybe_unused]] bool ignored = kest::rsyncd::set_secrets_mode_owner(out_fd);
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
