/*
 * The kest system library: every public header.
 */
#ifndef KEST_KEST_H
#define KEST_KEST_H

#include <kest/error.h>
#include <kest/str.h>
#include <kest/szlist.h>
#include <kest/unicode.h>
#include <kest/codepage.h>
#include <kest/password.h>
#include <kest/proc.h>
#include <kest/file.h>
#include <kest/lock.h>
#include <kest/mtd.h>
#include <kest/raid.h>
#include <kest/net.h>
#include <kest/serial.h>
#include <kest/backup.h>
#include <kest/bdb.h>
#include <kest/smb.h>
#include <kest/schedule.h>
#include <kest/ftp.h>
#include <kest/eventlog.h>
#include <kest/download.h>
#include <kest/user.h>
#include <kest/netbkp.h>
#include <kest/account.h>
#include <kest/group.h>
#include <kest/share.h>
#include <kest/package.h>

#endif
