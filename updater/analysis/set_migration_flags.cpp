// Which one-time configuration fix-ups the jump from the installed build
// needs: every fix-up is due when the installed build predates the build that
// made it unnecessary.
#include <cstring>

#include <kest/file.h>
#include <kest/net.h>

#include "updater/analysis/analyze.hpp"
#include "updater/migration/migration_flags.hpp"

namespace {

struct BuildFlag {
    int *flag;
    int last_build;  // set when the installed build is at most this one
};

// Installed builds up to this one never copied the Ethernet MTU to a bond.
constexpr int kLastBuildWithoutBondMTU = 842;
// Room for every name the kernel's interface list is read into.
constexpr int kMaxInterfaces = 8;

// Installed builds from 401 to these carry the photo database tables that
// need the matching fix-up.
constexpr int kFirstPhotoDbBuild = 401;
constexpr int kLastPhotoColumnsBuild = 424;
constexpr int kLastPhotoVideoTablesBuild = 481;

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
        {&gblRemoveRcAtalk, 107},
        {&gblRemovePapdConf, 210},
        {&gblAddFtpAccounts, 229},
        {&gblRemoveProfile, 250},
        {&gblRemoveJumboFrameScript, 251},
        {&gblLowerMTUValue, 308},
        {&gblUpdateFTPPassivePortRange, 659},
        {&gblDropMediaServerDb, 620},
        {&gblDumpPgsqlDatabases, 537},
        {&gblUpdateRsyncdConf, 483},
        {&gblMoveMTUValue, 547},
        {&gblCheckRsyncdSecrets, 552},
        {&gblCheckSmmspGroup, 555},
        {&gblMigrateUsbBackup, 681},
        {&gblFixPhotoEaDirMode, 702},
        {&gblRewritePasswdHome, 770},
        {&gblCreateUserConf, 770},
        {&gblMigrateNetBackup, 770},
        {&gblCreateMailvaneUsers, 775},
        {&gblFixCodepage, 807},
        {&gblFixJpnLanguage, 826},
    };
    for (const BuildFlag &entry : flags)
        if (iBuildNumber <= entry.last_build) *entry.flag = 1;

    if (iBuildNumber >= kFirstPhotoDbBuild && iBuildNumber <= kLastPhotoColumnsBuild)
        giPhotoDbFix |= kUPDTPhotoDbFixColumns;
    if (iBuildNumber >= kFirstPhotoDbBuild && iBuildNumber <= kLastPhotoVideoTablesBuild)
        giPhotoDbFix |= kUPDTPhotoDbFixVideoTables;

    if (iBuildNumber <= kLastBuildWithoutBondMTU && bond_needs_mtu()) gblCopyBondMTU = 1;
}
