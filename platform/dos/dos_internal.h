// DOS and BIOS calls shared by the runtime's sources.  Each wrapper is one
// software interrupt with its registers named by the asm constraints; the
// carry flag comes back as the result where DOS reports errors with it.
#ifndef PLATFORM_DOS_DOS_INTERNAL_H
#define PLATFORM_DOS_DOS_INTERNAL_H

#include <dosfile.h>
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
    asm volatile(
        "mov %w1, %%fs\n\t"
        "movw %%fs:(%k2), %w0"
        : "=r"(value)
        : "r"(segment), "r"(static_cast<uint32_t>(offset))
        : "memory");
    return value;
}
static inline uint32_t dos_peek32(uint16_t segment, uint16_t offset)
{
    uint32_t value;
    asm volatile(
        "mov %w1, %%fs\n\t"
        "movl %%fs:(%k2), %0"
        : "=r"(value)
        : "r"(segment), "r"(static_cast<uint32_t>(offset))
        : "memory");
    return value;
}
static inline uint8_t dos_peek8(uint16_t segment, uint16_t offset)
{
    uint8_t value;
    asm volatile(
        "mov %w1, %%fs\n\t"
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
    uint16_t ax = static_cast<uint16_t>(DOS_SEEK << 8 | whence);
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
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(DOS_EXIT << 8 | status)) : "memory");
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
    if (dos_call(DOS_WRITE << 8, handle, n,
                 static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data)), &written))
        return 0;
    return written;
}

// The DOS file calls (dosfile.cpp) are declared in the public <dosfile.h>.

// Flushing and closing every stream at exit (file_streams.cpp).
void dos_streams_close_all();

#endif
