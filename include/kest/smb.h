/*
 * Windows domain query: whether the appliance is a member of a Windows
 * domain, the domain or workgroup name, and whether the Windows file service
 * is switched on. Answers from the section "global" of
 * "/usr/kest/etc/smb.conf" (keys "security", "realm", "workgroup") and the
 * key "runsamba" of "/etc/kestinfo.conf".
 */
#ifndef KEST_SMB_H
#define KEST_SMB_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

/* The size of the name buffer the account databases pass. */
#define KEST_SMB_DOMAIN_NAME_SIZE 1024

/* Copies the domain name (the realm for security "ads", else the workgroup)
 * into `szName` of `cbName` bytes, zero-filled first; sets *pblDomain to 1
 * for security "ads" or "domain", else 0, and, when `pblRunning` is not NULL,
 * *pblRunning to KESTSmbIsRunning(). Returns 0, or -1 with 0x0D00 (NULL
 * buffer or flag, size 0 or less), 0x0200, the code of the section read
 * (0x0900: no smb.conf), 0x2000 (security, realm or workgroup missing) or
 * 0x0100 (the name and its zero byte do not fit; the buffer stays zeroed). */
int KESTSmbGlobalQuery(char *szName, int cbName, int *pblDomain, int *pblRunning);

/* Returns 1 when "runsamba" in "/etc/kestinfo.conf" is "yes" (ignoring
 * case), else 0 (also when the kestinfo lock or the key cannot be had). */
int KESTSmbIsRunning(void);

KEST_END_DECLS

#endif
