// The package analysis: may this package replace the installed firmware, and
// what does the jump between the two builds require?
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include <kest/file.h>

#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/analysis/analyze.hpp"
#include "updater/analysis/migration_builds.hpp"
#include "updater/analysis/package_files.hpp"
#include "updater/migration/migration_flags.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

namespace {

constexpr const char *kInstalledVersion = "/etc.defaults/VERSION";
constexpr const char *kDefaultKestInfo = "/etc.defaults/kestinfo.conf";
constexpr const char *kKestInfo = "/etc/kestinfo.conf";
constexpr const char *kWriteable = "/writeable";

// Model identifiers are compared on this many characters; a longer one is
// not a valid identifier.
constexpr int kModelLength = 32;

// The model whose FIS directory build 284 left broken on the lumo edition.
constexpr const char *kBrokenFisModel = "kestrel_powerpc_m5x+_1hd";
constexpr int kBrokenFisBuild = updt_builds::kBrokenFisDirectory;

// Installed builds up to this one cannot reserve the kernel's MTD driver buffer.
constexpr int kLastBuildWithoutMtdBuffer = updt_builds::kLastWithoutMtdBuffer;

// Installed builds up to this one may still keep their configuration on the
// old "/writeable" partition, on these models.
constexpr int kLastWriteableBuild = updt_builds::kLastWriteable;
constexpr const char *kWriteableModels[] = {"pellam_ixp420_1hd", "kestrel_ixp420_1hd", "kestrel_powerpc_m5x+_1hd",
                                            "pellam_powerpc_1hd"};

// One version record as read; each buffer holds the largest accepted value.
struct VersionRecord {
    char major[5];
    char minor[5];
    char phase[17];
    char build[9];
};

// True when `key` is in `path` with a value that fits `buf`.
template <size_t N>
bool read_key(const char *path, const char *key, char (&buf)[N]) {
    return KLIBFileGetKeyValue(path, key, buf, static_cast<int>(N), 0) > 0;
}

int to_int(const char *text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

// The room the unpacked package needs, in KiB (leading digits). A negative
// value, or one beyond 64 bits, is a broken record rather than a need to
// measure the system partition against.
bool read_extract_size(const char *text, long long &kib) {
    char *end = nullptr;
    errno = 0;
    kib = std::strtoll(text, &end, 10);
    return end != text && errno != ERANGE && kib >= 0;
}

bool package_record_usable(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && st.st_size > 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR);
}

bool is_writeable_model(const char *unique) {
    for (const char *model : kWriteableModels)
        if (strcasecmp(unique, model) == 0) return true;
    return false;
}

// Prepares a system that still uses the old "/writeable" layout. Returns 0,
// 22 when "defaultfs" cannot be recorded, or 16 when "/writeable" is full.
int prepare_writeable_layout() {
    gblSaveWriteableConfig = 1;

    char fs[80];
    if (!read_key(kKestInfo, "defaultfs", fs)) {
        kest_syslog(LOG_ERR, "%s:%d(%s): can not get [%s] in [%s]", KEST_HERE, __func__, "defaultfs", kKestInfo);
        if (!read_key(kDefaultKestInfo, "defaultfs", fs)) {
            kest_syslog(LOG_ERR, "%s:%d(%s): can not get [%s] in [%s]", KEST_HERE, __func__, "defaultfs",
                        kDefaultKestInfo);
            std::snprintf(fs, sizeof fs, "%s", "reiserfs");
        }
        // Other programs may rewrite the settings file during the update:
        // write under its lock.
        if (KESTINFOSetKeyValue("defaultfs", fs) < 0) {
            kest_syslog(LOG_ERR, "%s:%d(%s): can not set [%s=%s] to %s", KEST_HERE, __func__, "defaultfs", fs,
                        kKestInfo);
            return 22;
        }
    }

    struct statfs st;
    if (::statfs(kWriteable, &st) == 0) {
        uint64_t free_mib = (static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize)) >> 20;
        if (free_mib <= 1) return 16;
    }
    return 0;
}

}  // namespace

int ErrUPDTIAnalyze_WholeSystem(void) {
    // The record as the package check read it: the package's own file may
    // have been replaced since.
    const std::string record = UPDTPackageVersionPath();
    const char *package = record.c_str();
    if (!package_record_usable(package)) {
        kest_syslog(LOG_ERR, "%s(%d): the file [%s/%s]", __func__, __LINE__, gszPackageDir, "VERSION");
        return 7;
    }

    char org_unique[kModelLength + 1];
    if (!read_key(kDefaultKestInfo, "unique", org_unique)) return 8;

    VersionRecord org{};
    if (!read_key(kInstalledVersion, "majorversion", org.major)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to read major version", __func__, __LINE__);
        return 6;
    }
    if (!read_key(kInstalledVersion, "minorversion", org.minor)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to read minor version", __func__, __LINE__);
        return 6;
    }
    if (!read_key(kInstalledVersion, "buildphase", org.phase)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to read buildphase", __func__, __LINE__);
        return 6;
    }
    if (!read_key(kInstalledVersion, "buildnumber", org.build)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to read buildnumber", __func__, __LINE__);
        return 6;
    }
    int org_major = to_int(org.major);
    int org_build = to_int(org.build);
    if (org_major == 0 || org_build == 0) {
        kest_syslog(LOG_ERR, "%s(%d): buildnumber or major version == 0", __func__, __LINE__);
        return 6;
    }

    char new_unique[kModelLength + 1];
    if (!read_key(package, "unique", new_unique)) return 9;

    VersionRecord pkg{};
    if (!read_key(package, "majorversion", pkg.major)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to read new major version", __func__, __LINE__);
        return 7;
    }
    if (!read_key(package, "minorversion", pkg.minor)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to read new minor version", __func__, __LINE__);
        return 7;
    }
    if (!read_key(package, "buildphase", pkg.phase)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to read new build phase", __func__, __LINE__);
        return 7;
    }
    if (!read_key(package, "buildnumber", pkg.build)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to read new build number", __func__, __LINE__);
        return 7;
    }
    char extract_size[128];
    if (!read_key(package, "extractsize", extract_size)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to get patch size", __func__, __LINE__);
        return 7;
    }
    long long extract_kib = 0;
    if (!read_extract_size(extract_size, extract_kib)) {
        kest_syslog(LOG_ERR, "%s(%d): bad patch size [%s]", __func__, __LINE__, extract_size);
        return 7;
    }
    int new_major = to_int(pkg.major);
    int new_build = to_int(pkg.build);
    if (new_major == 0 || new_build == 0) {
        kest_syslog(LOG_ERR, "%s(%d): buildnumber or major version == 0", __func__, __LINE__);
        return 7;
    }

    if (org_major < 2 || new_major < 2) {
        kest_syslog(LOG_ERR, "%s:%d orgMajorVersion=%d", KEST_HERE, org_major);
        return 13;
    }
    if (new_build <= org_build) {
        kest_syslog(LOG_ERR, "%s(%d): orgBuildNumber = %d, newBuildNumber=%d", __func__, __LINE__, org_build,
                    new_build);
        return 10;
    }
    if (org_unique[0] == '\0' || new_unique[0] == '\0' || strncasecmp(org_unique, new_unique, kModelLength) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): szOrgCompany = [%s], szNewCompany=[%s]", __func__, __LINE__, org_unique,
                    new_unique);
        return 12;
    }

    if (org_build <= kLastWriteableBuild && is_writeable_model(new_unique)) {
        kest::UniqueDir writeable(::opendir(kWriteable));
        if (writeable) {
            int code = prepare_writeable_layout();
            if (code != 0) return code;
        }
    }

    if (org_build == kBrokenFisBuild && gblLumo == 1 && strncasecmp(org_unique, kBrokenFisModel, kModelLength) == 0)
        gblRecoverFISDirTable = 1;
    if (org_build <= kLastBuildWithoutMtdBuffer) gblMtdDriverBuffer = 0;

    if (UPDTCheckSystemPartition(extract_kib) == 0) {
        UPDTSetExtraMessage(
            "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory "
            "default.");
        return 16;
    }

    if (gblNoInitrd == 0) UPDTSetMigrationFlags(org_build);

    char line[256];
    std::snprintf(line, sizeof line, "Upgrade from version %s.%s.%s.%s to version %s.%s.%s.%s", org.major, org.minor,
                  org.phase, org.build, pkg.major, pkg.minor, pkg.phase, pkg.build);
    UPDTWriteLog(line);
    return 0;
}
