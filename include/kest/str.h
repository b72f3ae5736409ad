/*
 * String helpers: trimming, splitting, joining, replacing, colon escaping, Base64.
 */
#ifndef KEST_STR_H
#define KEST_STR_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

KEST_END_DECLS

#endif
