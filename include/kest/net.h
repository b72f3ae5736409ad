/*
 * Network interfaces: the active interfaces with their addresses, an
 * Ethernet interface's link speed, duplex mode and MTU, changing the MTU of
 * the running interface and recording it in "/etc/kestinfo.conf".
 *
 * Interface names have at most 16 characters. Failures set the library error
 * code (kest/error.h).
 */
#ifndef KEST_NET_H
#define KEST_NET_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

/* Selection types of KESTNetGetInterfaceInfo: every type lists interfaces that
 * are up and are neither loopback nor point-to-point. */
#define KEST_NETIF_NO_BOND_MASTER   1 /* ... nor a bonding master ("eth0", not "bond0") */
#define KEST_NETIF_NO_BOND_SLAVE    2 /* ... nor enslaved to a bond ("bond0", not its "eth0") */
#define KEST_NETIF_ALL              3

/* KESTNETIFINFO.iLinkStatus of an interface whose link runs. */
#define KEST_NETIF_LINK_RUNNING     2

/* One listed interface (112 bytes). */
typedef struct {
    char szName[16];          /* as in "/proc/net/dev" */
    unsigned char rgbHwAddr[6];
    char szIP[16];            /* IPv4 address, dotted decimal */
    int iLinkStatus;          /* KEST_NETIF_LINK_RUNNING, or 0 */
    int iFlags;               /* the interface flags (IFF_*) */
    char reserved[64];        /* not set by this library */
} KESTNETIFINFO;

/* Link settings of an Ethernet interface. */
typedef struct {
    int iSpeed;   /* 10, 100 or 1000 Mbit/s; -1 for another value */
    int iDuplex;  /* 0 half, 1 full, -1 otherwise */
    int iMTU;     /* -1 when unknown */
} KESTETHINFO;

/* Lists up to `max` interfaces of "/proc/net/dev" that are up and fit the
 * selection `type` (KEST_NETIF_*), in name order into `pInfo` when it is not
 * NULL (only the listed records are set). Returns the number listed, or -1:
 * 0x0D00 (negative `max`, unknown `type`), 0x0900 or 0x0A00 (the interface
 * list cannot be opened or read), 0x8000 (no socket). */
int KESTNetGetInterfaceInfo(KESTNETIFINFO *pInfo, int max, int type);

/* Fills `pEth` with the speed, duplex mode and MTU of the interface `szName`;
 * a driver without link settings leaves speed and duplex as they were.
 * Returns 0, or -1 with 0x0D00 (NULL argument, name too long), 0x0600 (no such
 * interface) or 0x8000 (a request failed); the MTU is then -1 when unknown. */
int KESTNetGetEthInfo(KESTETHINFO *pEth, const char *szName);

/* Returns the MTU of the interface `szName`, or -1 with 0x0D00 (NULL, name too
 * long), 0x0600 (no such interface) or 0x8000 (the request failed). */
int KESTNetGetMTU(const char *szName);

/* Sets the MTU of the running interface `szName` to the decimal `szMTU`.
 * Returns 0, or -1 with 0x0D00 (NULL, name too long, not a number), 0x0600
 * (no such interface) or 0x8000 (the request failed, e.g. a value the
 * driver refuses). */
int KESTNetSetMTUEth(const char *szMTU, const char *szName);

/* Records `szMTU` as the key "<name>_mtu" of "/etc/kestinfo.conf", under the
 * kestinfo lock. Returns 0, or -1 with 0x0D00 (NULL argument, or a name that
 * makes the key longer than 11 characters), the lock's code, or the code of
 * the failed write. */
int KESTNetConfSetMTUValue(const char *szMTU, const char *szName);

/* Changes the MTU of the running interface `szName` when its link runs at
 * 1000 Mbit/s (then waits 5 seconds for the link to settle), then records it
 * as KESTNetConfSetMTUValue does. When the link settings cannot be read or
 * the running MTU cannot be changed, the setting is left as it was.
 * Returns 0, or -1 when any step failed (with that step's code). */
int KESTNetSetMTUValue(const char *szMTU, const char *szName);

KEST_END_DECLS

#endif
