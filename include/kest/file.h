/*
 * Key-value, line and section configuration files.
 */
#ifndef KEST_FILE_H
#define KEST_FILE_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

KEST_END_DECLS

#endif
