// The service-account and backup-settings fix-ups that the migration driver
// calls (migrate.hpp), each when its migration flag is set. Messages of these
// steps carry UPDT_HERE as their position. Used only inside updater/migration.
#pragma once

#include "updater/migration/migrate.hpp"

// ---- Service accounts ----

// Adds the group "ftp" and the accounts "ftp" and "anonymous" the FTP service
// needs, first copying administrator-made holders of those names out of the
// way. Returns 0, or -1 (the update then fails).
int UPDTAddFtpAccounts(void);

// Copies a user-made account (id above 1024) holding the reserved `szName` to
// the first free name "<name>1" ... "<name>127", passwords included. Returns
// 0 (also when there is nothing to copy), or -1.
int UPDTRelocateReservedUser(const char *szName);

// Points the home of every user-made account of "/etc/passwd" below
// "/var/services/homes" and drops domain accounts. Returns 0 or -1.
int UPDTRewritePasswdHome(void);

// Writes "/etc/kestuser.conf" with one line per user-made account. Returns 0
// or -1.
int UPDTCreateUserConf(void);

// Adds the groups and accounts of the mail package. Returns 0 or -1.
int UPDTCreateMailvaneUsers(void);

// Puts "admin" into the group "smmsp".
void CheckAndUpdateSmmspGroup(void);

// ---- Backup settings ----

// Adds "use chroot = no" to "/etc/rsyncd.conf". Returns 0 or -1.
int UpdateRsyncdConf(void);

// Stores every password of "/etc/rsyncd.secrets" as base64 text. Returns 0
// or -1.
int CheckAndUpdateRsyncdSecrets(void);

// Turns the single USB backup of older builds into the local backup set
// "MyBackupSet", with its schedule.
void UPDTMigrateUsbBackup(void);

// Gives every network backup set its own name as share list.
void UPDTMigrateNetBackupConf(void);

// Moves each network backup target's "configbackup.dss" into its "@app".
void UPDTMoveNetBackupConfigs(void);
