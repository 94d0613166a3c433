// POSIX file calls over DOS handles: a file descriptor is the DOS handle.
// They let code that is shared with the host (the library builder) open,
// create exclusively, commit and inspect files in the same words there and
// here.  Positions are 64-bit off_t; DOS reaches 0 to 4 GB - 1.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/dos_internal.h"

namespace {
constexpr off_t DOS_POSITION_LIMIT = 0xFFFFFFFFll;

uint16_t read_only_unless(mode_t mode) { return (mode & S_IWUSR) ? 0 : DOS_ATTR_READ_ONLY; }
}  // namespace

extern "C" int open(const char* name, int flags, ...)
{
    mode_t mode = S_IRUSR | S_IWUSR;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    uint8_t access = static_cast<uint8_t>(flags & O_ACCMODE);
    if (access > DOS_OPEN_READ_WRITE) {
        errno = EINVAL;
        return -1;
    }
    uint16_t handle;
    int ok;
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        ok = dos_create_new(name, read_only_unless(mode), &handle);
    } else if ((flags & (O_CREAT | O_TRUNC)) == (O_CREAT | O_TRUNC)) {
        ok = dos_create(name, read_only_unless(mode), &handle);
    } else {
        ok = dos_open(name, access, &handle);
        if (!ok && errno == ENOENT && (flags & O_CREAT))
            ok = dos_create_new(name, read_only_unless(mode), &handle);
        if (ok && (flags & O_TRUNC) && !dos_set_length(handle, 0)) {
            int error = errno;
            dos_close(handle);
            errno = error;
            return -1;
        }
    }
    if (!ok)
        return -1;
    uint32_t ignored;
    if ((flags & O_APPEND) && !dos_position(handle, 0, SEEK_END, &ignored)) {
        dos_close(handle);
        return -1;
    }
    return handle;
}

extern "C" ssize_t read(int fd, void* data, size_t n)
{
    uint16_t got;
    if (!dos_read(static_cast<uint16_t>(fd), data, n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n),
                  &got))
        return -1;
    return got;
}

extern "C" ssize_t write(int fd, const void* data, size_t n)
{
    uint16_t written;
    uint16_t want = n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
    if (!dos_write_some(static_cast<uint16_t>(fd), data, want, &written))
        return -1;
    if (written == 0 && want > 0) {
        errno = ENOSPC;
        return -1;
    }
    return written;
}

extern "C" int close(int fd) { return dos_close(static_cast<uint16_t>(fd)) ? 0 : -1; }

// The target is worked out here and given to DOS from the start, so that a
// position before the start or beyond 4 GB - 1 is refused, not wrapped.  A
// position that DOS does not reach as asked (DOSBox's folders stop at 2 GB - 1
// and then put the file at its end) fails with EOVERFLOW, the position kept.
extern "C" off_t lseek(int fd, off_t offset, int whence)
{
    uint16_t handle = static_cast<uint16_t>(fd);
    uint32_t here, pos;
    if (whence < SEEK_SET || whence > SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    if (!dos_position(handle, 0, SEEK_CUR, &here))
        return -1;
    off_t base = 0;
    if (whence == SEEK_CUR) {
        base = here;
    } else if (whence == SEEK_END) {
        if (!dos_position(handle, 0, SEEK_END, &pos))
            return -1;
        base = pos;
    }
    off_t target = base + offset;
    if (target >= 0 && target <= DOS_POSITION_LIMIT &&
        dos_position(handle, static_cast<int32_t>(static_cast<uint32_t>(target)), SEEK_SET, &pos) &&
        pos == target)
        return pos;
    errno = target < 0 ? EINVAL : EOVERFLOW;
    dos_position(handle, static_cast<int32_t>(here), SEEK_SET, &pos);
    return -1;
}

extern "C" int ftruncate(int fd, off_t length)
{
    if (length < 0 || length > DOS_POSITION_LIMIT) {
        errno = length < 0 ? EINVAL : EOVERFLOW;
        return -1;
    }
    uint16_t handle = static_cast<uint16_t>(fd);
    uint32_t here, ignored;
    if (!dos_position(handle, 0, SEEK_CUR, &here) ||
        !dos_set_length(handle, static_cast<uint32_t>(length)))
        return -1;
    dos_position(handle, static_cast<int32_t>(here), SEEK_SET, &ignored);
    return 0;
}

extern "C" int fsync(int fd) { return dos_commit(static_cast<uint16_t>(fd)) ? 0 : -1; }

extern "C" int unlink(const char* name) { return dos_delete(name) ? 0 : -1; }

// A handle does not tell whether its file is read-only: fstat gives a file
// the write bits, stat by name gives the truth.
extern "C" int fstat(int fd, struct stat* st)
{
    uint16_t handle = static_cast<uint16_t>(fd);
    uint16_t info;
    if (!dos_device_info(handle, &info))
        return -1;
    st->st_ino = 0;
    st->st_size = 0;
    if (info & DOS_INFO_DEVICE) {
        st->st_mode = S_IFCHR | S_IRUSR | S_IWUSR;
        st->st_dev = -1;
        return 0;
    }
    st->st_mode = S_IFREG | S_IRUSR | S_IWUSR;
    st->st_dev = static_cast<short>(info & 0x3F);
    uint32_t here, end, ignored;
    if (!dos_position(handle, 0, SEEK_CUR, &here) || !dos_position(handle, 0, SEEK_END, &end) ||
        !dos_position(handle, static_cast<int32_t>(here), SEEK_SET, &ignored))
        return -1;
    st->st_size = end;
    return 0;
}

extern "C" int stat(const char* name, struct stat* st)
{
    uint16_t attributes;
    if (!dos_get_attributes(name, &attributes))
        attributes = 0;  // device names have no directory entry; open tells
    if (attributes & DOS_ATTR_DIRECTORY) {
        st->st_mode = S_IFDIR | S_IRUSR | S_IWUSR | S_IXUSR;
        st->st_dev = 0;
        st->st_ino = 0;
        st->st_size = 0;
        return 0;
    }
    uint16_t handle;
    if (!dos_open(name, DOS_OPEN_READ, &handle))
        return -1;
    int result = fstat(handle, st);
    dos_close(handle);
    if (result == 0 && (attributes & DOS_ATTR_READ_ONLY))
        st->st_mode = static_cast<mode_t>(st->st_mode & ~S_IWUSR);
    return result;
}

extern "C" int chmod(const char* name, mode_t mode)
{
    uint16_t attributes;
    if (!dos_get_attributes(name, &attributes))
        return -1;
    attributes = static_cast<uint16_t>((attributes & ~DOS_ATTR_READ_ONLY) | read_only_unless(mode));
    attributes &= static_cast<uint16_t>(~DOS_ATTR_DIRECTORY & ~DOS_ATTR_VOLUME);
    return dos_set_attributes(name, attributes) ? 0 : -1;
}
