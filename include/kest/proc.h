/*
 * Process execution without a shell.
 */
#ifndef KEST_PROC_H
#define KEST_PROC_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

KEST_END_DECLS

#endif
