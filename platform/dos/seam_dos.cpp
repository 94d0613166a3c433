// The platform seam on DOS: port instructions, the interrupt flag, DOS and
// BIOS calls, the XMS entry point and the system timer.  The interrupt entry
// and seam_isr_entry are in isr_entry.S.
#include <stdint.h>
#include <stdlib.h>

#include "platform/dos/dos_internal.h"
#include "platform/seam.h"
#include "platform/timer_clock.h"

// XMS driver function (AH) of the move the mixing cycle makes.
constexpr uint8_t XMS_MOVE = 0x0B;

// BIOS video (INT 10h) and keyboard (INT 16h) functions, in AH.
constexpr uint8_t BIOS_SET_CURSOR = 0x02;
constexpr uint8_t BIOS_GET_CURSOR = 0x03;
constexpr uint8_t BIOS_TELETYPE = 0x0E;
constexpr uint8_t BIOS_KEY_READ = 0x00;
constexpr uint8_t BIOS_KEY_STATUS = 0x01;

// --- I/O ports -----------------------------------------------------------------

uint8_t seam_inb(uint16_t port)
{
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

void seam_outb(uint16_t port, uint8_t value)
{
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

// --- interrupt flag ------------------------------------------------------------

void seam_cli() { asm volatile("cli" : : : "memory"); }
void seam_sti() { asm volatile("sti" : : : "memory"); }

constexpr uint16_t FLAG_IF = 0x0200;

uint16_t seam_irq_save()
{
    uint16_t flags;
    asm volatile("pushfw\n\tcli\n\tpopw %0" : "=r"(flags) : : "memory");
    return flags;
}

// Only the interrupt flag is put back; the other flags are left alone.
void seam_irq_restore(uint16_t saved)
{
    if (saved & FLAG_IF)
        asm volatile("sti" : : : "memory");
    else
        asm volatile("cli" : : : "memory");
}

// --- interrupt vectors -----------------------------------------------------------

far_addr seam_get_vector(uint8_t vector)
{
    uint16_t segment, offset;
    asm volatile(
        "pushl %%es\n\t"
        "int $0x21\n\t"
        "mov %%es, %0\n\t"
        "popl %%es"
        : "=r"(segment), "=b"(offset)
        : "a"(static_cast<uint16_t>(DOS_GET_VECTOR << 8 | vector))
        : "memory");
    return far_make(segment, offset);
}

void seam_set_vector(uint8_t vector, far_addr handler)
{
    asm volatile(
        "pushl %%ds\n\t"
        "mov %w1, %%ds\n\t"
        "int $0x21\n\t"
        "popl %%ds"
        :
        : "a"(static_cast<uint16_t>(DOS_SET_VECTOR << 8 | vector)), "b"(far_segment(handler)),
          "d"(far_offset(handler))
        : "memory");
}

// --- conventional memory -----------------------------------------------------------

far_addr seam_far_address(const void* p)
{
    return far_make(dos_segment(), static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)));
}

void* seam_malloc(uint16_t bytes) { return malloc(bytes); }
void seam_free(void* p) { free(p); }

// --- multiplex interrupt and the XMS driver ----------------------------------------

void seam_int2f(seam_regs* regs)
{
    uint16_t ax = regs->ax, bx = regs->bx, es;
    asm volatile(
        "push %%ebp\n\t"
        "pushl %%es\n\t"
        "int $0x2F\n\t"
        "mov %%es, %%cx\n\t"
        "popl %%es\n\t"
        "pop %%ebp"
        : "+a"(ax), "+b"(bx), "=c"(es)
        :
        : "edx", "esi", "edi", "memory", "cc");
    regs->ax = ax;
    regs->bx = bx;
    regs->es = es;
}

// The driver is entered with a 16-bit far call (its RETF pops a 16-bit
// return address).  While DS holds the caller's value the call target is
// read through CS, which in the tiny model addresses our data as well.
static far_addr xms_target;

void seam_xms_call(far_addr entry, seam_regs* regs)
{
    xms_target = entry;
    uint16_t ax = regs->ax, bx = regs->bx, dx = regs->dx, si = regs->si, ds = regs->ds;
    asm volatile(
        "push %%ebp\n\t"
        "push %%esi\n\t"
        "pushl %%ds\n\t"
        "pushl %%es\n\t"
        "mov %w[ds], %%ds\n\t"
        "lcallw *%%cs:%[target]\n\t"
        "popl %%es\n\t"
        "popl %%ds\n\t"
        "pop %%esi\n\t"
        "pop %%ebp"
        : "+a"(ax), "+b"(bx), "+d"(dx), [ds] "+c"(ds)
        : "S"(si), [target] "m"(xms_target)
        : "edi", "memory", "cc");
    regs->ax = ax;
    regs->bx = bx;
    regs->dx = dx;
}

// DS already addresses the record (the program's data), so the entry point is
// read through DS as well.  The driver returns AX and BL; everything else but
// EBP, ES and the segment registers is taken as lost.
uint16_t seam_xms_move(const far_addr* entry, const void* rec)
{
    uint16_t ax = XMS_MOVE << 8;
    asm volatile(
        "push %%ebp\n\t"
        "pushl %%es\n\t"
        "lcallw *(%%edi)\n\t"
        "popl %%es\n\t"
        "pop %%ebp"
        : "+a"(ax), "+S"(rec), "+D"(entry)
        :
        : "ebx", "ecx", "edx", "memory", "cc");
    return ax;
}

// --- time ---------------------------------------------------------------------------
// Channel 0 of the 8254 timer, read with the read-back command (status and
// count latched together), and the BIOS tick count, read with it, turned into
// elapsed time by timer_clock whatever rate the channel runs at
// (platform/timer_clock.h).

namespace {
constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint16_t PIT_CONTROL = 0x43;
constexpr uint8_t PIT_READ_BACK_CH0 = 0xC2;  // latch count and status of channel 0
constexpr uint16_t BIOS_DATA_SEGMENT = 0x40;
constexpr uint16_t BIOS_TICK_COUNT = 0x6C;

// One clock for seam_wait_ms and seam_clock_us, advanced on every reading.
// The card's interrupt reads it too (bounded DSP waits), so every update
// runs with interrupts disabled.
timer_clock clock_state;

// Microseconds since the first reading, modulo 2^32.
uint32_t clock_advance()
{
    uint16_t flags = seam_irq_save();
    uint8_t status;
    uint16_t count;
    // A count of 0 is seen for one clock at the reload, at the very start of
    // a half on some timers and at its very end on others (DOSBox), where the
    // output pin may not have changed yet; such a reading is taken again.
    for (int tries = 0;; ++tries) {
        seam_outb(PIT_CONTROL, PIT_READ_BACK_CH0);
        status = seam_inb(PIT_CHANNEL0);
        count = seam_inb(PIT_CHANNEL0);
        count = static_cast<uint16_t>(count | (seam_inb(PIT_CHANNEL0) << 8));
        if (count != 0 || tries == 8)
            break;
    }
    // With interrupts disabled the BIOS cannot change it under the reading.
    uint32_t ticks = dos_peek32(BIOS_DATA_SEGMENT, BIOS_TICK_COUNT);
    uint32_t us = timer_clock_add(&clock_state, status, count, ticks, flags & FLAG_IF);
    seam_irq_restore(flags);
    return us;
}
}  // namespace

void seam_wait_ms(uint16_t ms) { timer_clock_wait_ms<clock_advance>(ms); }

uint32_t seam_clock_us() { return clock_advance(); }

// --- console ---------------------------------------------------------------------------

// BIOS teletype output on page 0: writes at the cursor and moves it on.
void seam_console_write(const char* text)
{
    for (; *text; ++text) {
        asm volatile(
            "push %%ebp\n\t"
            "int $0x10\n\t"
            "pop %%ebp"
            :
            : "a"(static_cast<uint16_t>(BIOS_TELETYPE << 8 | static_cast<uint8_t>(*text))),
              "b"(static_cast<uint16_t>(0x0007))
            : "memory");
    }
}

uint8_t seam_cursor_row()
{
    uint16_t dx;
    asm volatile(
        "push %%ebp\n\t"
        "int $0x10\n\t"
        "pop %%ebp"
        : "=d"(dx)
        : "a"(static_cast<uint16_t>(BIOS_GET_CURSOR << 8)), "b"(static_cast<uint16_t>(0))
        : "ecx", "memory");
    return static_cast<uint8_t>(dx >> 8);
}

void seam_cursor_set(uint8_t column, uint8_t row)
{
    asm volatile(
        "push %%ebp\n\t"
        "int $0x10\n\t"
        "pop %%ebp"
        :
        : "a"(static_cast<uint16_t>(BIOS_SET_CURSOR << 8)), "b"(static_cast<uint16_t>(0)),
          "d"(static_cast<uint16_t>((row << 8) | column))
        : "memory");
}

int seam_key_waiting()
{
    int empty;
    uint16_t ax = BIOS_KEY_STATUS << 8;
    asm volatile("int $0x16" : "+a"(ax), "=@ccz"(empty) : : "memory");
    return !empty;
}

uint8_t seam_key_read()
{
    uint16_t ax = BIOS_KEY_READ << 8;
    asm volatile("int $0x16" : "+a"(ax) : : "memory");
    return static_cast<uint8_t>(ax);
}
