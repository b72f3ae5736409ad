/*
 * Common declarations of the kest system library's public headers.
 * Every public header is usable from C11 and from C++.
 */
#ifndef KEST_KEST_DEFS_H
#define KEST_KEST_DEFS_H

#ifdef __cplusplus
#define KEST_BEGIN_DECLS extern "C" {
#define KEST_END_DECLS }
#else
#define KEST_BEGIN_DECLS
#define KEST_END_DECLS
#endif

#endif
