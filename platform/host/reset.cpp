// The emulated PC's power-on reset: every part of the core, then the devices
// outside it.
#include "platform/host/core.h"
#include "platform/host/emu_internal.h"

// Reset hooks of the devices outside the core; weak, so that the core links
// and resets without them.
void emu_dsp_reset_state() __attribute__((weak));
void emu_xms_reset_state() __attribute__((weak));

void emu_reset()
{
    faults_reset();
    memory_reset();
    bus_reset();
    cpu_reset();
    pic_reset();
    dma_reset();
    console_reset();
    timer_reset();
    if (emu_dsp_reset_state)
        emu_dsp_reset_state();
    if (emu_xms_reset_state)
        emu_xms_reset_state();
}
