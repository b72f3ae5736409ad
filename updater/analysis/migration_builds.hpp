// The installed builds where what an update does changes: each one-time
// configuration fix-up is due up to its last build, and a few rules of the
// analysis end at a build. The analysis decides from these; kestsim gate
// picks one installed build for each span they bound.
#pragma once

namespace updt_builds {

inline constexpr int kRemoveRcAtalk = 107;
inline constexpr int kRemovePapdConf = 210;
inline constexpr int kAddFtpAccounts = 229;
inline constexpr int kRemoveProfile = 250;
inline constexpr int kRemoveJumboFrameScript = 251;
inline constexpr int kLastWriteable = 261;          // configuration may still be on "/writeable"
inline constexpr int kBrokenFisDirectory = 284;     // left the lumo edition's FIS directory broken
inline constexpr int kLowerMTUValue = 308;
inline constexpr int kLastWithoutMtdBuffer = 350;  // the uptime rule stands in for the driver buffer
inline constexpr int kFirstPhotoDb = 401;
inline constexpr int kLastPhotoColumns = 424;
inline constexpr int kLastPhotoVideoTables = 481;
inline constexpr int kUpdateRsyncdConf = 483;
inline constexpr int kDumpPgsqlDatabases = 537;
inline constexpr int kMoveMTUValue = 547;
inline constexpr int kCheckRsyncdSecrets = 552;
inline constexpr int kCheckSmmspGroup = 555;
inline constexpr int kDropMediaServerDb = 620;
inline constexpr int kUpdateFTPPassivePortRange = 659;
inline constexpr int kMigrateUsbBackup = 681;
inline constexpr int kFixPhotoEaDirMode = 702;
inline constexpr int kRewritePasswdHome = 770;
inline constexpr int kCreateUserConf = 770;
inline constexpr int kMigrateNetBackup = 770;
inline constexpr int kCreateMailvaneUsers = 775;
inline constexpr int kFixCodepage = 807;
inline constexpr int kFixJpnLanguage = 826;
inline constexpr int kLastWithoutBondMTU = 842;

// The last build of each span of installed builds that the update treats
// alike (a span ends where a rule stops or starts applying).
inline constexpr int kSpanEnds[] = {
    kRemoveRcAtalk,          kRemovePapdConf,     kAddFtpAccounts,       kRemoveProfile,
    kRemoveJumboFrameScript, kLastWriteable, kBrokenFisDirectory - 1, kBrokenFisDirectory, kLowerMTUValue,      kLastWithoutMtdBuffer, kFirstPhotoDb - 1,
    kLastPhotoColumns,       kLastPhotoVideoTables, kUpdateRsyncdConf,   kDumpPgsqlDatabases,
    kMoveMTUValue,           kCheckRsyncdSecrets, kCheckSmmspGroup,      kDropMediaServerDb,
    kUpdateFTPPassivePortRange, kMigrateUsbBackup, kFixPhotoEaDirMode,   kRewritePasswdHome,
    kCreateMailvaneUsers,    kFixCodepage,        kFixJpnLanguage,       kLastWithoutBondMTU,
};

}  // namespace updt_builds
