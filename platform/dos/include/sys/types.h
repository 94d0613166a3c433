// POSIX types of the DOS runtime.  File positions are 64-bit so that every
// position DOS can reach (0 to 4 GB - 1) is a positive off_t.
#ifndef DOSRT_SYS_TYPES_H
#define DOSRT_SYS_TYPES_H

#include <stddef.h>

typedef long long off_t;
typedef long ssize_t;
typedef unsigned short mode_t;

#endif
