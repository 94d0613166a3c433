// The platform seam: everything the mixing library needs from outside itself.
//
// The library (mixlib/) and the demo call only these procedures and the small C
// library subset (string and memory functions, strtoul, getenv, stdio streams,
// atexit/exit, rand/srand, time).  Two sides implement the seam:
//   platform/dos/   real instructions and DOS/BIOS calls, for the .COM programs;
//   platform/host/  an emulated PC (port bus, 8259 pair, 8237 pair, DSP, XMS
//                   driver, vector table, console) for deterministic host tests.
//
// Far addresses are held in one 32-bit value: segment in the high word, offset
// in the low word, the same layout as a real-mode far pointer in memory.
#ifndef PLATFORM_SEAM_H
#define PLATFORM_SEAM_H

#include <stdint.h>

typedef uint32_t far_addr;

constexpr far_addr far_make(uint16_t segment, uint16_t offset)
{
    return (static_cast<far_addr>(segment) << 16) | offset;
}
constexpr uint16_t far_segment(far_addr a) { return static_cast<uint16_t>(a >> 16); }
constexpr uint16_t far_offset(far_addr a) { return static_cast<uint16_t>(a & 0xFFFFu); }
// The physical address a far address names: segment x 16 + offset, unsigned
// 32-bit (20 significant bits in conventional memory, 10FFEFh at most).
constexpr uint32_t linear_address(far_addr a)
{
    return static_cast<uint32_t>(far_segment(a)) * 16u + far_offset(a);
}

// --- I/O ports -------------------------------------------------------------
uint8_t seam_inb(uint16_t port);
void seam_outb(uint16_t port, uint8_t value);

// --- the processor's interrupt flag ----------------------------------------
void seam_cli();
void seam_sti();
// Disable interrupts and return the previous flag state for seam_irq_restore;
// lets a short critical section nest inside code that already runs with
// interrupts off.
uint16_t seam_irq_save();
void seam_irq_restore(uint16_t saved);

// --- DOS interrupt vectors (INT 21h functions 35h and 25h) -----------------
far_addr seam_get_vector(uint8_t vector);
void seam_set_vector(uint8_t vector, far_addr handler);
// Far address of the interrupt entry that runs mixer_isr(): on DOS an entry
// stub that saves the registers, loads the program's segments and stack and
// returns with IRET; on the host a handle the emulated PC dispatches.  C
// linkage: the DOS side defines it in assembly (platform/dos/isr_entry.S).
extern "C" far_addr seam_isr_entry();

// --- the card's interrupt handler --------------------------------------------
// Defined by the library (the mixing cycle), called by the platform's
// interrupt entry: on DOS the stub above, on the host the emulated processor
// when it takes an interrupt on the entry's address.  Entered and left with
// interrupts disabled; it ends the interrupt at the controllers itself.  C
// linkage, so that the assembly calls it by this plain name.
extern "C" void mixer_isr();

// --- conventional memory ---------------------------------------------------
// Segment:offset address of a byte of the program's memory (static data, the
// stack or the heap) as a device or driver sees it.
far_addr seam_far_address(const void* p);
// The program's heap.  Blocks handed to the DMA controller must come from here
// (on the host the emulated PC places them in its conventional memory).
void* seam_malloc(uint16_t bytes);
void seam_free(void* p);

// --- DOS multiplex interrupt and the XMS driver's entry point --------------
struct seam_regs {
    uint16_t ax, bx, dx, si, ds, es;
};
// INT 2Fh with AX (and BX) from regs; AX, BX and ES come back in regs.
void seam_int2f(seam_regs* regs);
// 16-bit far call to entry with AX, BX, DX, and DS:SI from regs; AX, BX and DX
// come back in regs.  The caller's DS, ES and SI are preserved.
void seam_xms_call(far_addr entry, seam_regs* regs);
// The driver's move function (AH = 0Bh) for a move record in the program's own
// data: one 16-bit far call to *entry with DS:SI at rec, the caller's DS
// unchanged; returns the status in AX.  Cheaper than seam_xms_call: the mixing
// cycle makes one or more of these moves per voice.
uint16_t seam_xms_move(const far_addr* entry, const void* rec);

// --- time --------------------------------------------------------------------
// Wait at least ms milliseconds, measured against a real clock.
void seam_wait_ms(uint16_t ms);
// A free-running microsecond clock (wraps at 2^32); for bounding waits.
uint32_t seam_clock_us();

// --- console -----------------------------------------------------------------
// Text straight to the screen at the cursor (not through standard output).
void seam_console_write(const char* text);
uint8_t seam_cursor_row();
void seam_cursor_set(uint8_t column, uint8_t row);  // both counted from 0
int seam_key_waiting();                             // 1 when a key is waiting
// Waits for a key and takes it, without echo: its character, or 0 or E0h for an
// extended key (arrows, function keys, Ctrl-Break's 0000h). One read takes one
// whole key; the scan code is not returned.
uint8_t seam_key_read();

#endif
