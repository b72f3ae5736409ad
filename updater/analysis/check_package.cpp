/*
 * Opens the package directory once and gives that descriptor to the signature check and to
 * pinning, so both work on the same directory even if the path is replaced. Any failure logs its
 * cause, stores a sentence for the user and returns kUPDTPackageRefused.
 */
#include "updater/analysis/check_package.hpp"

#include <fcntl.h>
#include <syslog.h>

#include <cerrno>

#include "sdk/support/log.hpp"
#include "sdk/support/package_verify.hpp"
#include "sdk/support/raii.hpp"
#include "updater/analysis/package_files.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

namespace pkg = kest::package;

namespace {

constexpr const char *kDamaged = "The update package is damaged or incomplete. Please download it again.";
constexpr const char *kNotSigned =
    "The update package is not signed by the maker of your Vaultor. Please download the update from the maker again.";

// Callers log the technical cause before calling this; only the user's sentence goes to the
// message file.
int refuse(const char *message) {
    UPDTSetExtraMessage(message);
    return kUPDTPackageRefused;
}

}  // namespace

int UPDTCheckPackage(void) {
    // O_DIRECTORY makes the open fail on anything but a directory; this descriptor closes on
    // return, and pinning keeps its own duplicate.
    kest::UniqueFd dir(::open(gszPackageDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        kest_syslog(LOG_ERR, "%s(%d): package refused: cannot open [%s], errno = %d", __func__, __LINE__,
                    gszPackageDir, errno);
        return refuse(kDamaged);
    }
    const pkg::SignatureCheck check = pkg::check_signature(dir.get());
    if (check.verdict != pkg::Verdict::kGood) {
        kest_syslog(LOG_ERR, "%s(%d): package refused: %s", __func__, __LINE__, check.reason.c_str());
        // Only a missing signature gets the signature sentence; every other failed verdict is
        // reported as damage.
        return refuse(check.verdict == pkg::Verdict::kNotSigned ? kNotSigned : kDamaged);
    }
    // Every file the run uses is opened here, once, and used through what
    // was checked: nothing in the directory is looked up by name again.
    if (UPDTPinPackageFiles(check.has_manifest ? &check.entries : nullptr, dir.get()) != 0) return refuse(kDamaged);
    // Without a manifest a passing check logs nothing.
    if (check.has_manifest)
        kest_syslog(LOG_ERR, "%s(%d): package checked: %zu files match the manifest", __func__, __LINE__,
                    check.entries.size());
    return 0;
}
