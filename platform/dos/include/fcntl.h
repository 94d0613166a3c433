// Opening DOS files by POSIX flags (platform/dos/posix.cpp).  A file
// descriptor is the DOS handle.
#ifndef DOSRT_FCNTL_H
#define DOSRT_FCNTL_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define O_RDONLY 0x0000
#define O_WRONLY 0x0001
#define O_RDWR 0x0002
#define O_ACCMODE 0x0003
#define O_CREAT 0x0100
#define O_EXCL 0x0200  // with O_CREAT: DOS create-new, EEXIST when the file is there
#define O_TRUNC 0x0400
#define O_APPEND 0x0800
#define O_BINARY 0  // every DOS handle of this runtime is binary

// The mode is ignored except for S_IWUSR: without it a created file is read-only.
int open(const char* name, int flags, ...);

#ifdef __cplusplus
}
#endif

#endif
