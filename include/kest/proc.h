/*
 * Process execution without a shell.
 */
#ifndef KEST_PROC_H
#define KEST_PROC_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

/* Runs the program file `path` (no path search) with argument zero `path`
 * and the arguments a1..a4 up to the first null one, and waits for it. The
 * program runs in a new session, in "/", with an empty environment, standard
 * input, output and error on /dev/null and none of the caller's file locks.
 * Returns its exit status (0-255; 255 when it cannot be executed), or -1 with
 * 0x2A00 if it could not be started, was ended by a signal or could not be
 * waited for. */
int KLIBProcExec(const char *path, const char *a1, const char *a2, const char *a3, const char *a4);

KEST_END_DECLS

#endif
