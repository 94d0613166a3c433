// The DOS file calls of the runtime: one INT 21h function each, with the DOS
// error code turned into errno.  The streams (file_streams.cpp) and the POSIX calls
// (posix.cpp) are built on these.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "platform/dos/dos_internal.h"

int errno;

namespace {
// The registers of one INT 21h call; near pointers go in DX, SI or DI (DS = ES
// = our segment in the tiny model).
struct dos_regs {
    uint16_t ax, bx, cx, dx, si, di;
};

// Returns 1 when DOS set the carry flag; AX then holds the error code.
int int21(dos_regs& r)
{
    int carry;
    asm volatile("int $0x21"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                   "=@ccc"(carry)
                 :
                 : "memory");
    return carry;
}

uint16_t ah(uint8_t function, uint8_t al = 0) { return static_cast<uint16_t>(function << 8 | al); }

uint16_t near(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// One call; on failure errno gets the mapped error and the result is 0.
int call(dos_regs& r)
{
    if (!int21(r))
        return 1;
    errno = dos_errno(r.ax);
    return 0;
}

int call_name(uint8_t function, uint8_t al, const char* name, uint16_t cx, uint16_t* ax_out)
{
    dos_regs r = {ah(function, al), 0, cx, near(name), 0, 0};
    int ok = call(r);
    if (ok && ax_out)
        *ax_out = r.ax;
    return ok;
}
}  // namespace

int dos_errno(uint16_t dos_error)
{
    switch (dos_error) {
        case 1:   // invalid function
        case 12:  // invalid access mode
            return EINVAL;
        case 2:   // file not found
        case 3:   // path not found
        case 15:  // invalid drive
        case 18:  // no more files
            return ENOENT;
        case 4:
            return EMFILE;
        case 5:   // access denied: read-only, a directory, a full root directory
        case 32:  // sharing violation
        case 33:  // lock violation
            return EACCES;
        case 6:
            return EBADF;
        case 7:  // memory control blocks destroyed
        case 8:
            return ENOMEM;
        case 16:
            return EBUSY;
        case 17:
            return EXDEV;
        case 19:
            return EROFS;
        case 39:  // disk full (DOS 4 and later, some calls)
            return ENOSPC;
        case 80:
            return EEXIST;
        default:  // drive not ready, read and write faults, critical errors failed
            return EIO;
    }
}

int dos_open(const char* name, uint8_t access, uint16_t* handle)
{
    return call_name(DOS_OPEN, access, name, 0, handle);
}

int dos_create(const char* name, uint16_t attributes, uint16_t* handle)
{
    return call_name(DOS_CREATE, 0, name, attributes, handle);
}

int dos_create_new(const char* name, uint16_t attributes, uint16_t* handle)
{
    return call_name(DOS_CREATE_NEW, 0, name, attributes, handle);
}

int dos_close(uint16_t handle)
{
    dos_regs r = {ah(DOS_CLOSE), handle, 0, 0, 0, 0};
    return call(r);
}

int dos_read(uint16_t handle, void* data, uint16_t n, uint16_t* got)
{
    dos_regs r = {ah(DOS_READ), handle, n, near(data), 0, 0};
    int ok = call(r);
    *got = ok ? r.ax : 0;
    return ok;
}

int dos_write_some(uint16_t handle, const void* data, uint16_t n, uint16_t* written)
{
    *written = 0;
    if (n == 0)
        return 1;  // DOS would truncate the file here
    dos_regs r = {ah(DOS_WRITE), handle, n, near(data), 0, 0};
    if (!call(r))
        return 0;
    *written = r.ax;
    return 1;
}

int dos_write_all(uint16_t handle, const void* data, uint16_t n)
{
    uint16_t written;
    if (!dos_write_some(handle, data, n, &written))
        return 0;
    if (written != n) {
        errno = ENOSPC;
        return 0;
    }
    return 1;
}

int dos_set_length(uint16_t handle, uint32_t length)
{
    uint32_t ignored;
    if (!dos_position(handle, static_cast<int32_t>(length), 0, &ignored))
        return 0;
    dos_regs r = {ah(DOS_WRITE), handle, 0, 0, 0, 0};  // 0 bytes: the file ends here
    return call(r);
}

// DOS takes the offset in CX:DX (unsigned from the start, signed from the
// current position or the end) and gives the new position in DX:AX.
int dos_position(uint16_t handle, int32_t offset, uint8_t whence, uint32_t* pos)
{
    uint32_t bits = static_cast<uint32_t>(offset);
    dos_regs r = {ah(DOS_SEEK, whence),        handle, static_cast<uint16_t>(bits >> 16),
                  static_cast<uint16_t>(bits), 0,      0};
    if (!call(r))
        return 0;
    *pos = static_cast<uint32_t>(r.dx) << 16 | r.ax;
    return 1;
}

// DOS 3.3 and later commit a handle in one call.  Before that, closing a
// duplicate of the handle writes its directory entry (size, date) and the
// disk reset writes every buffer out.
int dos_commit(uint16_t handle)
{
    dos_regs version = {ah(DOS_GET_VERSION), 0, 0, 0, 0, 0};
    int21(version);
    uint8_t major = static_cast<uint8_t>(version.ax), minor = static_cast<uint8_t>(version.ax >> 8);
    if (major > 3 || (major == 3 && minor >= 30)) {
        dos_regs r = {ah(DOS_COMMIT), handle, 0, 0, 0, 0};
        if (!int21(r))
            return 1;
        if (r.ax != 1) {  // any error but "invalid function" is the disk's
            errno = dos_errno(r.ax);
            return 0;
        }
    }
    dos_regs dup = {ah(DOS_DUPLICATE), handle, 0, 0, 0, 0};
    if (!call(dup) || !dos_close(dup.ax))
        return 0;
    dos_disk_reset();
    return 1;
}

void dos_disk_reset()
{
    dos_regs r = {ah(DOS_DISK_RESET), 0, 0, 0, 0, 0};
    int21(r);
}

int dos_delete(const char* name) { return call_name(DOS_DELETE, 0, name, 0, nullptr); }

int dos_rename(const char* from, const char* to)
{
    dos_regs r = {ah(DOS_RENAME), 0, 0, near(from), 0, near(to)};  // new name in ES:DI
    return call(r);
}

int dos_get_attributes(const char* name, uint16_t* attributes)
{
    dos_regs r = {ah(DOS_ATTRIBUTES, 0), 0, 0, near(name), 0, 0};
    if (!call(r))
        return 0;
    *attributes = r.cx;
    return 1;
}

int dos_set_attributes(const char* name, uint16_t attributes)
{
    return call_name(DOS_ATTRIBUTES, 1, name, attributes, nullptr);
}

int dos_device_info(uint16_t handle, uint16_t* info)
{
    dos_regs r = {ah(DOS_IOCTL, 0), handle, 0, 0, 0, 0};
    if (!call(r))
        return 0;
    *info = r.dx;
    return 1;
}

// The canonical form of a name: drive, full path from the root, upper case,
// each part cut to 8.3 as DOS itself cuts it (DS:SI in, ES:DI out, 128 bytes).
int dos_truename(const char* name, char out[128])
{
    dos_regs r = {ah(DOS_TRUENAME), 0, 0, 0, near(name), near(out)};
    return call(r);
}
