/*
 * String list and string hash map: single-block containers, and the growable-buffer helpers.
 */
#ifndef KEST_SZLIST_H
#define KEST_SZLIST_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

KEST_END_DECLS

#endif
