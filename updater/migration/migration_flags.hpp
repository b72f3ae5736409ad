// The migration flags: which one-time configuration fix-ups the jump from the
// installed build to the package's build needs. Process-global, 0 at start,
// set once by the package analysis and read by the run sequence and the
// migration steps. A flag counts as set when it equals 1.
#pragma once

extern int gblRemoveRcAtalk;               // B <= 107
extern int gblRemovePapdConf;              // B <= 210
extern int gblAddFtpAccounts;              // B <= 229
extern int gblRemoveProfile;               // B <= 250
extern int gblRemoveJumboFrameScript;      // B <= 251
extern int gblSaveWriteableConfig;         // old "/writeable" layout (set by the analysis itself)
extern int gblLowerMTUValue;               // B <= 308
extern int gblRecoverFISDirTable;          // the broken FIS directory of one model (set by the analysis itself)
extern int gblUpdateFTPPassivePortRange;   // B <= 659
extern int gblDropMediaServerDb;           // B <= 620
extern int gblDumpPgsqlDatabases;          // B <= 537
extern int gblUpdateRsyncdConf;            // B <= 483
extern int gblMoveMTUValue;                // B <= 547
extern int gblCheckRsyncdSecrets;          // B <= 552
extern int gblCheckSmmspGroup;             // B <= 555
extern int gblMigrateUsbBackup;            // B <= 681
extern int gblFixPhotoEaDirMode;           // B <= 702; counts as set when not 0
extern int gblRewritePasswdHome;           // B <= 770
extern int gblCreateUserConf;              // B <= 770
extern int gblMigrateNetBackup;            // B <= 770
extern int gblCreateMailvaneUsers;         // B <= 775
extern int gblFixCodepage;                 // B <= 807
extern int gblFixJpnLanguage;              // B <= 826
extern int gblCopyBondMTU;                 // B <= 842 on a system whose only link is "bond0" without "bond0_mtu"

// Photo database fix-ups, a bit mask; counts as set when above 0.
inline constexpr int kUPDTPhotoDbFixColumns = 1;      // 401 <= B <= 424: two column changes
inline constexpr int kUPDTPhotoDbFixVideoTables = 2;  // 401 <= B <= 481: the two video tables
extern int giPhotoDbFix;
