// Which one-time configuration fix-ups the jump from the installed build
// needs: every fix-up is due when the installed build predates the build that
// made it unnecessary.
#include <cstring>

#include <kest/file.h>
#include <kest/net.h>

#include "updater/analysis/analyze.hpp"
#include "updater/analysis/migration_builds.hpp"
#include "updater/migration/migration_flags.hpp"

namespace {

struct BuildFlag {
    int *flag;
    int last_build;  // set when the installed build is at most this one
};

// Installed builds up to this one never copied the Ethernet MTU to a bond.
constexpr int kLastBuildWithoutBondMTU = updt_builds::kLastWithoutBondMTU;
// Room for every name the kernel's interface list is read into.
constexpr int kMaxInterfaces = 8;

// Installed builds from 401 to these carry the photo database tables that
// need the matching fix-up.
constexpr int kFirstPhotoDbBuild = updt_builds::kFirstPhotoDb;
constexpr int kLastPhotoColumnsBuild = updt_builds::kLastPhotoColumns;
constexpr int kLastPhotoVideoTablesBuild = updt_builds::kLastPhotoVideoTables;

// A system linked only through "bond0" whose bond has no MTU setting of its own.
bool bond_needs_mtu() {
    KESTNETIFINFO interfaces[kMaxInterfaces] = {};
    if (KESTNetGetInterfaceInfo(interfaces, kMaxInterfaces, KEST_NETIF_NO_BOND_SLAVE) != 1) return false;
    if (std::strcmp(interfaces[0].szName, "bond0") != 0) return false;
    return KLIBFileGetKeyValue("/etc/kestinfo.conf", "bond0_mtu", nullptr, 0, 0) == 0;
}

}  // namespace

void UPDTSetMigrationFlags(int iBuildNumber) {
    const BuildFlag flags[] = {
        {&gblRemoveRcAtalk, updt_builds::kRemoveRcAtalk},
        {&gblRemovePapdConf, updt_builds::kRemovePapdConf},
        {&gblAddFtpAccounts, updt_builds::kAddFtpAccounts},
        {&gblRemoveProfile, updt_builds::kRemoveProfile},
        {&gblRemoveJumboFrameScript, updt_builds::kRemoveJumboFrameScript},
        {&gblLowerMTUValue, updt_builds::kLowerMTUValue},
        {&gblUpdateFTPPassivePortRange, updt_builds::kUpdateFTPPassivePortRange},
        {&gblDropMediaServerDb, updt_builds::kDropMediaServerDb},
        {&gblDumpPgsqlDatabases, updt_builds::kDumpPgsqlDatabases},
        {&gblUpdateRsyncdConf, updt_builds::kUpdateRsyncdConf},
        {&gblMoveMTUValue, updt_builds::kMoveMTUValue},
        {&gblCheckRsyncdSecrets, updt_builds::kCheckRsyncdSecrets},
        {&gblCheckSmmspGroup, updt_builds::kCheckSmmspGroup},
        {&gblMigrateUsbBackup, updt_builds::kMigrateUsbBackup},
        {&gblFixPhotoEaDirMode, updt_builds::kFixPhotoEaDirMode},
        {&gblRewritePasswdHome, updt_builds::kRewritePasswdHome},
        {&gblCreateUserConf, updt_builds::kCreateUserConf},
        {&gblMigrateNetBackup, updt_builds::kMigrateNetBackup},
        {&gblCreateMailvaneUsers, updt_builds::kCreateMailvaneUsers},
        {&gblFixCodepage, updt_builds::kFixCodepage},
        {&gblFixJpnLanguage, updt_builds::kFixJpnLanguage},
    };
    for (const BuildFlag &entry : flags)
        if (iBuildNumber <= entry.last_build) *entry.flag = 1;

    if (iBuildNumber >= kFirstPhotoDbBuild && iBuildNumber <= kLastPhotoColumnsBuild)
        giPhotoDbFix |= kUPDTPhotoDbFixColumns;
    if (iBuildNumber >= kFirstPhotoDbBuild && iBuildNumber <= kLastPhotoVideoTablesBuild)
        giPhotoDbFix |= kUPDTPhotoDbFixVideoTables;

    if (iBuildNumber <= kLastBuildWithoutBondMTU && bond_needs_mtu()) gblCopyBondMTU = 1;
}
