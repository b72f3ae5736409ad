/*
 * Unicode case handling: upper-casing, case-insensitive comparison, character counting.
 */
#ifndef KEST_UNICODE_H
#define KEST_UNICODE_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

KEST_END_DECLS

#endif
