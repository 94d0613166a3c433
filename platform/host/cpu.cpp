// The processor as far as the library sees it: the interrupt flag, the
// interrupt vector table and the entry into an interrupt handler.
//
// An interrupt is taken only while the flag is set.  Entering a handler
// clears the flag, its IRET sets it again (it was set when the interrupt was
// taken).  Two kinds of handler exist on the host:
//   - the far address seam_isr_entry() returns: runs mixer_isr();
//   - any other address, the "BIOS" handlers emu_reset() puts in the table
//     among them: the handler is counted and sends the end-of-interrupt
//     commands a BIOS handler sends, straight to the 8259s (not on the bus, so
//     they are not in the trace).
#include <stdint.h>

#include <string>

#include "platform/host/core.h"
#include "platform/host/emu_internal.h"
#include "platform/seam.h"

// The library's handler (platform/seam.h); weak so that the core links
// without it.
extern "C" void mixer_isr() __attribute__((weak));

namespace {

constexpr uint16_t FLAGS_IF = 0x0200;  // the interrupt flag's bit in FLAGS
// The host's handle for the library's interrupt entry; not a BIOS address.
constexpr far_addr ISR_ENTRY = far_make(0xE000, 0x0100);
// Interrupts taken by one emu_deliver_interrupts() before it gives up: a
// device that raises its line again from inside every handler would
// otherwise never let the caller continue.
constexpr int MAX_DELIVERIES = 1000;
// Handlers that re-enable interrupts may nest this deep.
constexpr int MAX_NESTING = 16;

bool cpu_if = true;
// Test hook run once, the next time the interrupt flag goes from 0 to 1.
void (*cpu_enable_hook)() = nullptr;
int cpu_nesting = 0;
far_addr cpu_vectors[256];
int cpu_vector_entries[256];

void cpu_run_handler(uint8_t vector)
{
    cpu_vector_entries[vector] += 1;
    if (cpu_vectors[vector] == ISR_ENTRY) {
        if (mixer_isr)
            mixer_isr();
        else
            emu_fault("interrupt entry called but mixer_isr is not linked");
        return;
    }
    pic_bios_eoi(vector);
}

}  // namespace

far_addr emu_bios_vector(uint8_t vector)
{
    return far_make(0xF000, static_cast<uint16_t>(0x1000u + vector * 0x10u));
}

void cpu_reset()
{
    cpu_enable_hook = nullptr;
    cpu_if = true;
    cpu_nesting = 0;
    for (int v = 0; v < 256; ++v) {
        cpu_vectors[v] = emu_bios_vector(static_cast<uint8_t>(v));
        cpu_vector_entries[v] = 0;
    }
}

bool emu_interrupts_enabled() { return cpu_if; }

int emu_vector_entries(uint8_t vector) { return cpu_vector_entries[vector]; }

void emu_deliver_interrupts()
{
    if (!cpu_if)
        return;
    if (cpu_nesting >= MAX_NESTING) {
        emu_fault("interrupt handlers nested too deep");
        return;
    }
    for (int taken = 0; cpu_if; ++taken) {
        if (taken == MAX_DELIVERIES) {
            emu_fault("interrupts re-delivered without end; delivery stopped");
            return;
        }
        int vector = pic_acknowledge();
        if (vector < 0)
            return;
        cpu_if = false;
        ++cpu_nesting;
        cpu_run_handler(static_cast<uint8_t>(vector));
        --cpu_nesting;
        cpu_if = true;  // IRET
    }
}

void emu_on_interrupts_enabled(void (*hook)()) { cpu_enable_hook = hook; }

// --- seam: interrupt flag --------------------------------------------------------

void seam_cli() { cpu_if = false; }

void seam_sti()
{
    bool was = cpu_if;
    cpu_if = true;
    if (was)
        return;
    if (cpu_enable_hook != nullptr) {
        void (*hook)() = cpu_enable_hook;
        cpu_enable_hook = nullptr;
        hook();
    }
    emu_deliver_interrupts();
}

uint16_t seam_irq_save()
{
    uint16_t saved = cpu_if ? FLAGS_IF : 0;
    cpu_if = false;
    return saved;
}

void seam_irq_restore(uint16_t saved)
{
    if (saved & FLAGS_IF)
        seam_sti();
    else
        cpu_if = false;
}

// --- seam: vectors ----------------------------------------------------------------

far_addr seam_get_vector(uint8_t vector) { return cpu_vectors[vector]; }

void seam_set_vector(uint8_t vector, far_addr handler) { cpu_vectors[vector] = handler; }

far_addr seam_isr_entry() { return ISR_ENTRY; }
