// Error numbers of the DOS runtime.  The file calls set errno from the DOS
// error code (see dos_errno in platform/dos/dosfile.cpp); no call clears it.
#ifndef DOSRT_ERRNO_H
#define DOSRT_ERRNO_H

#ifdef __cplusplus
extern "C" {
#endif

extern int errno;

#define EPERM 1
#define ENOENT 2   // DOS 2 file not found, 3 path not found, 15 invalid drive, 18 no more files
#define EIO 5      // DOS 21 drive not ready, 29 write fault, 30 read fault, 31 general failure
#define EBADF 9    // DOS 6 invalid handle
#define ENOMEM 12  // DOS 8 not enough memory
#define EACCES 13  // DOS 5 access denied, 32 sharing violation, 33 lock violation
#define EBUSY 16   // DOS 16 removing the current directory
#define EEXIST 17  // DOS 80 file exists
#define EXDEV 18   // DOS 17 not the same device
#define ENOTDIR 20
#define EISDIR 21
#define EINVAL 22  // DOS 1 invalid function, 12 invalid access mode, bad arguments
#define EMFILE 24  // DOS 4 too many open files
#define ENOSPC 28  // a write that DOS cut short: the disk is full
#define ESPIPE 29
#define EROFS 30  // DOS 19 write-protected disk
#define ERANGE 34
#define ENAMETOOLONG 36
#define ENOSYS 38
#define EOVERFLOW 75  // a position beyond 4 GB

#ifdef __cplusplus
}
#endif

#endif
