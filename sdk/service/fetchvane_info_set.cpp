// The download service settings and the reload signal of its scheduler.
// Both operations live here: their messages name this file.
#include <kest/download.h>
#include <kest/error.h>
#include <kest/file.h>
#include <kest/lock.h>

#include <syslog.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/file/file_lock_guard.hpp"
#include "sdk/support/errno_text.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

constexpr int kLockTimeout = 5;

// The scheduler's pid as the pid file states it, or 0 when the text is not a
// positive pid.
pid_t pid_of(const char *text) {
    // Text after the digits, such as a newline, is accepted: "1234\n" gives 1234. An empty text,
    // "0", "-5" or a value beyond INT_MAX gives 0.
    char *end = nullptr;
    errno = 0;
    long pid = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || pid <= 0 || pid > INT_MAX) return 0;
    return static_cast<pid_t>(pid);
}

std::string yes_no(int value) { return value != 0 ? "yes" : "no"; }

// A text field up to its NUL, or the whole field when it has none.
template <size_t N>
std::string text(const char (&field)[N]) {
    // strnlen stops at N, so a field without a NUL is read no further than its array.
    return std::string(field, strnlen(field, N));
}

// An unknown code gives no value, which makes KESTDownloadInfoSet fail with a bad-parameter error
// at that key.
std::optional<std::string> encryption(int value) {
    switch (value) {
        case KEST_DOWNLOAD_ENCRYPT_AUTO: return "auto";
        case KEST_DOWNLOAD_ENCRYPT_ALWAYS: return "always";
        case KEST_DOWNLOAD_ENCRYPT_DISABLE: return "disable";
        default: return std::nullopt;
    }
}

// The keys in the order they are written; an invalid value (none) stops the
// writing there.
std::vector<std::pair<const char *, std::optional<std::string>>> settings(const KESTDOWNLOADINFO &info) {
    // Numbers, yes/no flags and text are always present, so only the encryption entry can stop the
    // writing.
    auto number = [](int value) { return std::optional<std::string>(std::to_string(value)); };
    // Any order other than KEST_DOWNLOAD_ORDER_USER is written as "request", and any nonzero flag
    // is written as "yes".
    return {
        {"download_enabled", yes_no(info.iEnabled)},
        {"download_order", info.iOrder == KEST_DOWNLOAD_ORDER_USER ? "user" : "request"},
        {"download_when", text(info.szWhen)},
        {"download_ul_rate", number(info.iUlRate)},
        {"download_dl_rate", number(info.iDlRate)},
        {"download_start_port", number(info.iStartPort)},
        {"download_end_port", number(info.iEndPort)},
        {"download_port_map_enabled", yes_no(info.iPortMapEnabled)},
        {"download_seeding_interval", number(info.iSeedingInterval)},
        {"download_seeding_ratio", number(info.iSeedingRatio)},
        {"download_enable_dht", yes_no(info.iEnableDht)},
        {"download_dhtport", number(info.iDhtPort)},
        {"download_btencrypt", encryption(info.iBtEncrypt)},
        {"download_btmaxpeers", number(info.iBtMaxPeers)},
        {"download_enable_amule", yes_no(info.iEnableAmule)},
        {"download_amule_ul_rate", number(info.iAmuleUlRate)},
        {"download_amule_dl_rate", number(info.iAmuleDlRate)},
        {"download_amule_tcp_port", number(info.iAmuleTcpPort)},
        {"download_amule_udp_port", number(info.iAmuleUdpPort)},
        {"download_amule_max_conn", number(info.iAmuleMaxConn)},
        {"download_amule_auto_connect", number(info.iAmuleAutoConnect)},
        {"download_maxtasks", number(info.iMaxTasks)},
        {"download_nzb_server", text(info.szNzbServer)},
        {"download_nzb_port", number(info.usNzbPort)},
        {"download_nzb_auth", yes_no(info.iNzbAuth)},
        {"download_nzb_user", text(info.szNzbUser)},
        {"download_nzb_password", text(info.szNzbPassword)},
        {"download_nzb_numconn", number(info.iNzbNumConn)},
        {"download_ftpmax_enable", yes_no(info.iFtpMaxEnable)},
        {"download_ftpmax", number(info.iFtpMax)},
    };
}

}  // namespace

// Sends iSignal to the process named in the scheduler pid file. A missing pid file, unusable pid
// text or a process that is already gone returns 0. Open, read and kill failures return -1.
extern "C" int KESTDownloadSignalScheduler(int iSignal) {
    kest::UniqueFd file(::open(SZF_SCHEDULER_PID, O_RDONLY | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return 0;  // the scheduler is not running
        int error = errno;
        KEST_ERR(ERR_KLIB_OPEN);
        kest_syslog(LOG_ERR, "%s (%d) Failed to open scheduler pid. %s (%d)", KEST_HERE,
                    kest::errno_text(error).c_str(), error);
        return -1;
    }
    // The buffer is zero-filled and read with one byte to spare, so the text always ends in a NUL
    // for strtol.
    char pid_text[1024] = {};
    ssize_t length = ::read(file.get(), pid_text, sizeof pid_text - 1);
    if (length <= 0) {
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    // The pid > 0 test matters here: kill with pid 0 would signal the caller's whole process
    // group.
    pid_t pid = pid_of(pid_text);
    // A pid file left behind by a scheduler that is gone is no error.
    if (pid > 0 && ::kill(pid, iSignal) != 0 && errno != ESRCH) {
        int error = errno;
        KEST_ERR(ERR_KLIB_SYSTEM);
        kest_syslog(LOG_ERR, "%s (%d) Failed to send HUP to scheduler, reason=%s(%d)", KEST_HERE,
                    kest::errno_text(error).c_str(), error);
        return -1;
    }
    return 0;
}

// Writes each setting to /etc/kestinfo.conf while holding the kestinfo lock, then signals the
// scheduler to reread. Keys are written one at a time, so a failure part-way leaves the earlier
// keys already changed.
extern "C" int KESTDownloadInfoSet(const KESTDOWNLOADINFO *pInfo) {
    if (pInfo == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // If the guard gets no lock, nothing is written.
    kest::FileLockGuard lock(KLIB_LOCK_KESTINFO | KLIB_LOCK_EX_NB, kLockTimeout);
    if (!lock) {
        kest_syslog(LOG_ERR, "%s (%d) There is an error here.", KEST_HERE);
        return -1;
    }
    for (const auto &[key, value] : settings(*pInfo)) {
        // An unknown encryption code sets the bad-parameter error, then takes the same failure
        // return as a failed write.
        if (!value) KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        if (!value || KLIBFileSetKeyValue("/etc/kestinfo.conf", key, value->c_str(), KEST_KEY_VALUE_FORMAT) < 0) {
            kest_syslog(LOG_ERR, "%s (%d) There is an error here.", KEST_HERE);
            return -1;
        }
    }
    // A failed signal is only logged, since the settings are already in the file.
    if (KESTDownloadSignalScheduler(SIGHUP) != 0) kest_syslog(LOG_ERR, "%s (%d)Failed to hup scheduled.", KEST_HERE);
    // The lock is released explicitly so that an unlock failure becomes -1.
    return lock.unlock() == 0 ? 0 : -1;
}
