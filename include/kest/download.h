/*
 * Download service settings: the keys "download_*" of "/etc/kestinfo.conf"
 * that the download scheduler daemon reads, and the signal that makes the
 * daemon reload them (its pid in "/var/run/scheduler.pid").
 *
 * The daemon logs in to the newsgroup server with the password it reads
 * from "download_nzb_password", so that key holds the password as given.
 */
#ifndef KEST_DOWNLOAD_H
#define KEST_DOWNLOAD_H

#include <kest/kest_defs.h>

#include <stdint.h>

KEST_BEGIN_DECLS

#define SZF_SCHEDULER_PID "/var/run/scheduler.pid"

/* Values of KESTDOWNLOADINFO.iOrder ("download_order"). */
#define KEST_DOWNLOAD_ORDER_USER 1 /* "user"; any other value is "request" */

/* Values of KESTDOWNLOADINFO.iBtEncrypt ("download_btencrypt"). */
#define KEST_DOWNLOAD_ENCRYPT_DISABLE 0 /* "disable" */
#define KEST_DOWNLOAD_ENCRYPT_AUTO    1 /* "auto" */
#define KEST_DOWNLOAD_ENCRYPT_ALWAYS  2 /* "always" */

/* The download settings, each field with the key it is written to. Yes/no
 * fields are written "yes" when not 0, else "no"; numbers in decimal; texts
 * up to their first NUL or the end of their field. */
typedef struct KESTDOWNLOADINFO {
    int iEnabled;             /* "download_enabled", yes/no */
    char szWhen[12];          /* "download_when" */
    int iOrder;               /* "download_order", KEST_DOWNLOAD_ORDER_USER or other */
    int iUlRate;              /* "download_ul_rate" */
    int iDlRate;              /* "download_dl_rate" */
    int iStartPort;           /* "download_start_port" */
    int iEndPort;             /* "download_end_port" */
    int iPortMapEnabled;      /* "download_port_map_enabled", yes/no */
    int iSeedingRatio;        /* "download_seeding_ratio" */
    int iSeedingInterval;     /* "download_seeding_interval" */
    int iEnableDht;           /* "download_enable_dht", yes/no */
    int iDhtPort;             /* "download_dhtport" */
    int iBtMaxPeers;          /* "download_btmaxpeers" */
    int iBtEncrypt;           /* "download_btencrypt", KEST_DOWNLOAD_ENCRYPT_* */
    int iMaxTasks;            /* "download_maxtasks" */
    int iEnableAmule;         /* "download_enable_amule", yes/no */
    int iAmuleUlRate;         /* "download_amule_ul_rate" */
    int iAmuleDlRate;         /* "download_amule_dl_rate" */
    int iAmuleTcpPort;        /* "download_amule_tcp_port" */
    int iAmuleUdpPort;        /* "download_amule_udp_port" */
    int iAmuleMaxConn;        /* "download_amule_max_conn" */
    int iAmuleAutoConnect;    /* "download_amule_auto_connect" */
    int iFtpMaxEnable;        /* "download_ftpmax_enable", yes/no */
    int iFtpMax;              /* "download_ftpmax" */
    char szNzbServer[64];     /* "download_nzb_server" */
    uint16_t usNzbPort;       /* "download_nzb_port" (the field takes a 32-bit slot) */
    int iNzbAuth;             /* "download_nzb_auth", yes/no */
    char szNzbUser[64];       /* "download_nzb_user" */
    char szNzbPassword[32];   /* "download_nzb_password" */
    int iNzbNumConn;          /* "download_nzb_numconn" */
} KESTDOWNLOADINFO;

/* Sends `iSignal` to the download scheduler daemon named by its pid file
 * (SIGUSR1 after account changes, SIGHUP after new settings). Returns 0,
 * also when the daemon is not running (no pid file, no such process, no
 * positive pid in the file); -1 with 0x0900 (pid file cannot be opened),
 * 0x0A00 (nothing could be read from it) or 0x8000 (the signal could not be
 * sent). */
int KESTDownloadSignalScheduler(int iSignal);

/* Writes the settings of `pInfo` into "/etc/kestinfo.conf" key by key,
 * holding the kestinfo lock (5-second time-out), then sends the scheduler
 * SIGHUP (a failure is only logged). Returns 0, or -1 with 0x0D00 (null
 * record, an encryption value other than 0, 1 or 2, a text holding a
 * newline), the lock's code or the code of KLIBFileSetKeyValue. The keys
 * written before a failure stay written. */
int KESTDownloadInfoSet(const KESTDOWNLOADINFO *pInfo);

KEST_END_DECLS

#endif
