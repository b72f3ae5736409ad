/*
 * Backup sets: the network backup sets of "/etc/kestnetbkp.conf" (to an
 * rsync server) and the local backup sets of "/etc/kestlocalbkp.conf" (to an
 * internal folder or an external disk).
 *
 * Each set is one section of its file: a header "[name]" followed by entry
 * lines written as "\tkey=\"value\"\n". A record holds the keys it knows;
 * the other keys of a section stay in the file when the set is rewritten.
 * Integers are stored as the first character of their decimal text, so only
 * 0 to 9 come back as they were written. Records and arrays belong to the
 * caller. No locks are taken: callers serialise access to the two files.
 */
#ifndef KEST_BACKUP_H
#define KEST_BACKUP_H

#include <kest/kest_defs.h>
#include <kest/szlist.h>

KEST_BEGIN_DECLS

#define BACKUP_TYPE_NETBKP   0 /* network backup sets */
#define BACKUP_TYPE_LOCALBKP 1 /* local backup sets */

#define SZF_NETBKP_CONF   "/etc/kestnetbkp.conf"
#define SZF_LOCALBKP_CONF "/etc/kestlocalbkp.conf"

/* Longest set name a header may carry. */
#define KEST_BKPSET_NAME_MAX 194

/* Destination types of a local set ("dest_type"); any other text reads as
 * KEST_BKP_DEST_UNKNOWN. */
#define KEST_BKP_DEST_UNKNOWN  (-1)
#define KEST_BKP_DEST_INTERNAL 0 /* "internal" */
#define KEST_BKP_DEST_USB      1 /* "usb" */
#define KEST_BKP_DEST_ESATA    2 /* "esata" */
#define KEST_BKP_DEST_USBBKP   3 /* "usbbkp" */
#define KEST_BKP_DEST_ESATABKP 4 /* "esatabkp" */

/* A network backup set. Every string is a separate heap block owned by the
 * record; an absent key reads as "" (0 for an integer). */
typedef struct KESTNETBKPCONF {
    int iLastBkpStatus;  /* "last_bkp_status" */
    int iSsh;            /* "ssh" */
    int iBlockBkp;       /* "blockbkp" */
    int iIncrBkp;        /* "incrbkp" */
    int iServerType;     /* "server_type" */
    char *szName;        /* the section name */
    char *szServer;      /* "bkp_server" */
    char *szServerIP;    /* "bkp_ip" */
    char *szAuthUser;    /* "bkp_auth_user" */
    char *szServerPass;  /* "server_pass" */
    char *szLastBkpTime; /* "last_bkp_time" */
    char *szModule;      /* "bkp_module" */
    char *szServerPass2; /* "server_pass2" */
    char *szBkpShares;   /* "bkp_shares" */
    char *szBkpApps;     /* "bkp_apps" */
} KESTNETBKPCONF;

/* A local backup set, strings as in KESTNETBKPCONF. */
typedef struct KESTLOCALBKPCONF {
    int iDestType;         /* "dest_type", as KEST_BKP_DEST_* */
    int iIncrBkp;          /* "incrbkp" */
    char *szName;          /* the section name */
    char *szDestId;        /* "dest_id" */
    char *szDestShare;     /* "dest_share" */
    char *szBkpShares;     /* "bkp_shares" */
    char *szBkpApps;       /* "bkp_apps" */
    char *szLastBkpTime;   /* "last_bkp_time" */
    char *szLastBkpResult; /* "last_bkp_result" */
} KESTLOCALBKPCONF;

/* Counts the section header lines of `path`. Returns the count; 0 when the
 * file's status cannot be read (it does not exist); -1 with 0x0D00 (null
 * path) or 0x0900 (cannot open). */
int KESTBackupConfSectionCount(const char *path);

/* Reads every set of the file of `type` (BACKUP_TYPE_NETBKP, any other value
 * local) in file order into a new array of new records and stores it in
 * `ppArray`, the address of the caller's KESTNETBKPCONF ** or
 * KESTLOCALBKPCONF **. A section whose name cannot be taken from its header
 * is skipped. Returns the number of records (release them with
 * KESTBackupConfFreeAll); 0 with a null array when there is no set; -1 with
 * 0x0D00 (null `ppArray`), 0x0200, 0x0900 or the code of the failed step,
 * nothing handed out. */
int KESTBackupConfGetAll(void *ppArray, int type);

/* Releases every string and record of the `count` records of `array` (a
 * KESTNETBKPCONF ** or KESTLOCALBKPCONF ** as `type` says) and the array.
 * Does nothing for a null array or a count below 1; an unknown type is
 * logged and nothing is released. */
void KESTBackupConfFreeAll(void *array, int count, int type);

/* Builds a new network set record named `szName` from the section entries
 * of `pHash`. Returns it (release with KESTBackupConfFreeAll), or NULL with
 * 0x0D00 (null or empty name, null map) or 0x0200. */
KESTNETBKPCONF *KESTNetBkpConfAlloc(const char *szName, const KLIBSzHash *pHash);

/* As KESTNetBkpConfAlloc, for a local set. */
KESTLOCALBKPCONF *KESTLocalBkpConfAlloc(const char *szName, const KLIBSzHash *pHash);

/* Writes `pConf` into "/etc/kestnetbkp.conf": replaces the section
 * `szOldName` (keeping the keys the record does not know, renaming it to the
 * record's name), or, when there is no such section or no old name, appends
 * a new section, creating the file if needed. Null strings are written as
 * "". Returns 0, or -1 with 0x0D00 (null record; null, empty or too long
 * name), 0x0200, 0x0900, 0x2700 or the code of the section operation; a new
 * set whose name is taken already gives -1 with no code of its own. */
int KESTNetBkpConfSetOne(const char *szOldName, const KESTNETBKPCONF *pConf);

/* As KESTNetBkpConfSetOne, for a local set in "/etc/kestlocalbkp.conf"; a
 * destination type outside KEST_BKP_DEST_* is written as "". */
int KESTLocalBkpConfSetOne(const char *szOldName, const KESTLOCALBKPCONF *pConf);

KEST_END_DECLS

#endif
