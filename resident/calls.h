// The resident part of the driver as the installation sees it: the state it
// sets up before going resident, and the calls it makes on the resident
// part (the interface itself is in api.h).
#ifndef RESIDENT_CALLS_H
#define RESIDENT_CALLS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/seam.h"

// The caller's registers at the multiplex interrupt, saved and restored by
// the entry (entry.S, drv_regs); flags bit 0 is the carry handed back.
struct drv_call_regs {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
    uint16_t ds, es, flags;
    uint16_t pad;
};
static_assert(sizeof(drv_call_regs) == 36, "the entry's register record");
static_assert(offsetof(drv_call_regs, ds) == 28 && offsetof(drv_call_regs, flags) == 32,
              "the offsets entry.S uses");

extern "C" {
extern drv_call_regs drv_regs;
extern uint16_t drv_mux_id;
extern far_addr drv_old_2f;
extern volatile uint16_t drv_busy;
// The entries (entry.S).
void drv_int2f();
void drv_break_entry();
void __dos_critical_entry();  // the runtime's (platform/dos/break.S)
// Called by the entries.
void drv_call();
void drv_client_ended();
}

// The far address of one of our entries (CS is our segment in the tiny model).
inline far_addr near_entry(void (*entry)())
{
    uint16_t cs;
    asm("mov %%cs, %0" : "=r"(cs));
    return far_make(cs, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry)));
}

// The card as it was found and opened.
struct drv_card_rec {
    uint16_t base;
    int16_t irq, dma8, dma16;
    uint8_t dsp_major, dsp_minor;
};
extern drv_card_rec drv_card;
// The memory kept resident, in paragraphs from our program segment prefix.
extern uint16_t drv_resident_paragraphs;
// DOS's busy flag (INT 21h function 34h): no load while it is set.
extern far_addr drv_indos;
// Extended memory held back for the driver's loads (/M:kb): the reserve's
// size when nothing is loaded; 0 for none.
extern uint16_t drv_reserve_target_kb;

// Takes the reserve (at installation); 0 when the driver gave no block.
int drv_reserve_take();
void drv_reserve_drop();

#endif
