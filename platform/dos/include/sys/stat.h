// File status of the DOS runtime (platform/dos/posix.cpp).  DOS knows files,
// directories and character devices; a read-only file has no write bits.
// There are no owners, links or inode numbers: st_dev is the drive (0 = A:)
// for a file and -1 for a device, st_ino is 0.
#ifndef DOSRT_SYS_STAT_H
#define DOSRT_SYS_STAT_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define S_IFMT 0xF000
#define S_IFDIR 0x4000
#define S_IFCHR 0x2000
#define S_IFREG 0x8000
#define S_IRUSR 0400
#define S_IWUSR 0200
#define S_IXUSR 0100
#define S_ISREG(m) (((m)&S_IFMT) == S_IFREG)
#define S_ISDIR(m) (((m)&S_IFMT) == S_IFDIR)
#define S_ISCHR(m) (((m)&S_IFMT) == S_IFCHR)

struct stat {
    mode_t st_mode;
    short st_dev;
    unsigned short st_ino;
    off_t st_size;
};

int stat(const char* name, struct stat* st);
int fstat(int fd, struct stat* st);
// Only S_IWUSR counts: without it the file becomes read-only.
int chmod(const char* name, mode_t mode);

#ifdef __cplusplus
}
#endif

#endif
