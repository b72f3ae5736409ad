/*
 * The named advisory file locks shared by the appliance's programs.
 */
#ifndef KEST_LOCK_H
#define KEST_LOCK_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

KEST_END_DECLS

#endif
