/*
 * The appliance's serial numbers, kept by the kernel, and the sales region
 * letter of the factory serial number.
 */
#ifndef KEST_SERIAL_H
#define KEST_SERIAL_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

/* Selectors of KESTGetSerialNumber. */
#define KEST_SERIAL_FACTORY 0 /* "/proc/sys/kernel/kest_serial" */
#define KEST_SERIAL_CUSTOM  1 /* "/proc/sys/kernel/kest_custom_serial" */

/* KESTGetSerialRegion's answer for region "M". */
#define KEST_SERIAL_REGION_M 'M'

/* Copies the serial number chosen by `selector` (KEST_SERIAL_*), without its
 * newline, zero-terminated into `szSerial` of `cbSize` bytes; the buffer is
 * zero-filled first. Returns 0, or -1: 0x0D00 (NULL buffer, size 0 or less,
 * unknown selector), 0x0900 or 0x0A00 (the serial cannot be opened or read),
 * 0x0100 (the serial does not fit with its terminating zero). */
int KESTGetSerialNumber(char *szSerial, int cbSize, int selector);

/* KESTGetSerialNumber of the factory serial number. */
int KESTGetSerial(char *szSerial, int cbSize);

/* KESTGetSerialNumber of the custom serial number. */
int KESTGetCustomSerial(char *szSerial, int cbSize);

/* Returns 77 ('M') when the factory serial number's region letter (its fifth
 * character) is "M", 0 for any other region, or -1 (with the code of
 * KESTGetSerial) when the serial number cannot be read. */
int KESTGetSerialRegion(void);

KEST_END_DECLS

#endif
