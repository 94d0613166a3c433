// DOS and BIOS calls shared by the runtime's sources.  Each wrapper is one
// software interrupt with its registers named by the asm constraints; the
// carry flag comes back as the result where DOS reports errors with it.
#ifndef PLATFORM_DOS_DOS_INTERNAL_H
#define PLATFORM_DOS_DOS_INTERNAL_H

#include <stdint.h>

// Our segment: CS = DS = ES = SS in the tiny model.
static inline uint16_t dos_segment()
{
    uint16_t cs;
    asm volatile("mov %%cs, %0" : "=r"(cs));
    return cs;
}

// Memory outside our segment, read through FS (the compiled code never uses it).
static inline uint16_t dos_peek16(uint16_t segment, uint16_t offset)
{
    uint16_t value;
    asm volatile("mov %w1, %%fs\n\t"
                 "movw %%fs:(%k2), %w0"
                 : "=r"(value)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}
static inline uint32_t dos_peek32(uint16_t segment, uint16_t offset)
{
    uint32_t value;
    asm volatile("mov %w1, %%fs\n\t"
                 "movl %%fs:(%k2), %0"
                 : "=r"(value)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}
static inline uint8_t dos_peek8(uint16_t segment, uint16_t offset)
{
    uint8_t value;
    asm volatile("mov %w1, %%fs\n\t"
                 "movb %%fs:(%k2), %b0"
                 : "=q"(value)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

// Program segment prefix: in a .COM program, our own segment.
constexpr uint16_t PSP_ENV_SEGMENT = 0x2C;

// INT 21h with AX, BX, CX, DX in and AX out; returns the carry flag (1 = error).
static inline int dos_call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t* ax_out)
{
    int carry;
    asm volatile("int $0x21"
                 : "=a"(*ax_out), "=@ccc"(carry), "+b"(bx), "+c"(cx), "+d"(dx)
                 : "a"(ax)
                 : "memory");
    return carry;
}

// Seek: returns the new position through pos, carry as result.
static inline int dos_seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t* pos)
{
    int carry;
    uint16_t ax = 0x4200 | whence;
    uint16_t dx = static_cast<uint16_t>(offset);
    uint16_t cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
    asm volatile("int $0x21"
                 : "+a"(ax), "+d"(dx), "+c"(cx), "=@ccc"(carry)
                 : "b"(handle)
                 : "memory");
    *pos = (static_cast<uint32_t>(dx) << 16) | ax;
    return carry;
}

// Terminate with a status, running nothing.
[[noreturn]] static inline void dos_terminate(uint8_t status)
{
    asm volatile("int $0x21" : : "a"(0x4C00 | status) : "memory");
    __builtin_unreachable();
}

// The INT 23h and INT 24h handlers (break.S): installed by the start-up, put
// back on every way out.  dos_exiting is set once exit, _Exit or abort runs;
// the INT 23h handler then ignores breaks.
extern "C" void __dos_handlers_restore();
extern "C" int dos_exiting;

// Puts the inherited INT 23h/24h handlers back and terminates.
[[noreturn]] static inline void dos_leave(uint8_t status)
{
    __dos_handlers_restore();
    dos_terminate(status);
}

// Raw write to a DOS handle; returns the bytes written (0 on error).
static inline uint16_t dos_write(uint16_t handle, const void* data, uint16_t n)
{
    uint16_t written;
    if (dos_call(0x4000, handle, n, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data)),
                 &written))
        return 0;
    return written;
}

// --- files (dosfile.cpp) ---------------------------------------------------------
// INT 21h functions, in AH.
constexpr uint8_t DOS_DISK_RESET = 0x0D;
constexpr uint8_t DOS_GET_VERSION = 0x30;
constexpr uint8_t DOS_CREATE = 0x3C;      // create or truncate
constexpr uint8_t DOS_OPEN = 0x3D;        // AL: access mode
constexpr uint8_t DOS_CLOSE = 0x3E;
constexpr uint8_t DOS_READ = 0x3F;
constexpr uint8_t DOS_WRITE = 0x40;       // 0 bytes: truncates at the position
constexpr uint8_t DOS_DELETE = 0x41;
constexpr uint8_t DOS_SEEK = 0x42;        // AL: whence
constexpr uint8_t DOS_ATTRIBUTES = 0x43;  // AL 0 get, 1 set
constexpr uint8_t DOS_IOCTL = 0x44;       // AL 0: device information of a handle
constexpr uint8_t DOS_DUPLICATE = 0x45;
constexpr uint8_t DOS_RENAME = 0x56;
constexpr uint8_t DOS_CREATE_NEW = 0x5B;  // fails when the file exists
constexpr uint8_t DOS_TRUENAME = 0x60;
constexpr uint8_t DOS_COMMIT = 0x68;      // DOS 3.3 and later

// Access modes of DOS_OPEN (AL).
constexpr uint8_t DOS_OPEN_READ = 0;
constexpr uint8_t DOS_OPEN_WRITE = 1;
constexpr uint8_t DOS_OPEN_READ_WRITE = 2;

// File attribute bits.
constexpr uint16_t DOS_ATTR_READ_ONLY = 0x01;
constexpr uint16_t DOS_ATTR_HIDDEN = 0x02;
constexpr uint16_t DOS_ATTR_SYSTEM = 0x04;
constexpr uint16_t DOS_ATTR_VOLUME = 0x08;
constexpr uint16_t DOS_ATTR_DIRECTORY = 0x10;
constexpr uint16_t DOS_ATTR_ARCHIVE = 0x20;

// Device information (DOS_IOCTL, AL 0): set for a character device.
constexpr uint16_t DOS_INFO_DEVICE = 0x80;

// The calls below return 1 on success and 0 on failure, with errno set from
// the DOS error code.  Names are NUL-terminated in our segment.
int dos_open(const char* name, uint8_t access, uint16_t* handle);
int dos_create(const char* name, uint16_t attributes, uint16_t* handle);
int dos_create_new(const char* name, uint16_t attributes, uint16_t* handle);
int dos_close(uint16_t handle);
int dos_read(uint16_t handle, void* data, uint16_t n, uint16_t* got);
// Writes up to n bytes; DOS writes fewer only when the disk is full.
int dos_write_some(uint16_t handle, const void* data, uint16_t n, uint16_t* written);
// Fails with ENOSPC when DOS wrote fewer bytes (a full disk); n = 0 writes nothing.
int dos_write_all(uint16_t handle, const void* data, uint16_t n);
int dos_set_length(uint16_t handle, uint32_t length);  // truncates or extends
int dos_position(uint16_t handle, int32_t offset, uint8_t whence, uint32_t* pos);
int dos_commit(uint16_t handle);  // buffers and directory entry to the disk
void dos_disk_reset();            // every buffer of DOS to the disk
int dos_delete(const char* name);
int dos_rename(const char* from, const char* to);
int dos_get_attributes(const char* name, uint16_t* attributes);
int dos_set_attributes(const char* name, uint16_t attributes);
int dos_device_info(uint16_t handle, uint16_t* info);
int dos_truename(const char* name, char out[128]);
// The errno value for a DOS error code.
int dos_errno(uint16_t dos_error);

// Flushing and closing every stream at exit (stdio.cpp).
void dos_streams_close_all();

#endif
