// POSIX file calls of the DOS runtime over DOS handles (platform/dos/posix.cpp).
#ifndef DOSRT_UNISTD_H
#define DOSRT_UNISTD_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

// read and write move at most 65535 bytes per call; a write that DOS cuts
// short (full disk) returns the bytes written, and one of 0 bytes returns 0.
ssize_t read(int fd, void* data, size_t n);
ssize_t write(int fd, const void* data, size_t n);
int close(int fd);
off_t lseek(int fd, off_t offset, int whence);
int ftruncate(int fd, off_t length);
// Commits the file's buffers and directory entry to the disk.
int fsync(int fd);
int unlink(const char* name);

#ifdef __cplusplus
}
#endif

#endif
