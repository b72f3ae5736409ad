/*
 * MTD flash device access, the FIS directory, and the appliance kernel's flash extensions.
 */
#ifndef KEST_MTD_H
#define KEST_MTD_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

KEST_END_DECLS

#endif
