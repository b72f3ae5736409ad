// Test support for the migration tests: the migration flags as the package
// analysis sets them for an installed build, and a fixture that starts every
// test with no flag set and the default volume.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "updater/analysis/analyze.hpp"
#include "updater/migration/migration_flags.hpp"
#include "updater/run/run_state.hpp"

namespace kest::testing {

// Every migration flag the package analysis sets.
inline std::vector<int *> all_migration_flags() {
    return {&gblRemoveRcAtalk, &gblRemovePapdConf, &gblAddFtpAccounts, &gblRemoveProfile,
            &gblRemoveJumboFrameScript, &gblSaveWriteableConfig, &gblLowerMTUValue, &gblRecoverFISDirTable,
            &gblUpdateFTPPassivePortRange, &gblDropMediaServerDb, &gblDumpPgsqlDatabases,
            &gblUpdateRsyncdConf, &gblMoveMTUValue, &gblCheckRsyncdSecrets, &gblCheckSmmspGroup,
            &gblMigrateUsbBackup, &gblFixPhotoEaDirMode, &gblRewritePasswdHome, &gblCreateUserConf,
            &gblMigrateNetBackup, &gblCreateMailvaneUsers, &gblFixCodepage, &gblFixJpnLanguage,
            &gblCopyBondMTU, &giPhotoDbFix};
}

inline void clear_migration_flags() {
    for (int *flag : all_migration_flags()) *flag = 0;
}

// The flags the package analysis sets for the installed build number `b`,
// and no other.
inline void set_flags_for_build(int b) {
    clear_migration_flags();
    UPDTSetMigrationFlags(b);
}

// A case of a test that rewrites one file: its text before and after, shown
// by the text before.
struct TextChange {
    const char *before;
    const char *after;
};

inline void PrintTo(const TextChange &c, std::ostream *out) { *out << c.before; }

class MigrationTest : public ApplianceTest {
protected:
    void SetUp() override {
        ApplianceTest::SetUp();
        clear_migration_flags();
        std::snprintf(gszVolume, sizeof gszVolume, "/volume1");
    }
    void TearDown() override { clear_migration_flags(); }
};

}  // namespace kest::testing
