// The emulated PC as a whole: power-on reset and the fault log.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/host/core.h"
#include "platform/host/emu_internal.h"

// Reset hooks of the devices outside the core; weak, so that the core links
// and resets without them.
void emu_dsp_reset_state() __attribute__((weak));
void emu_xms_reset_state() __attribute__((weak));

namespace {

std::vector<std::string> fault_log;

}  // namespace

void emu_reset()
{
    fault_log.clear();
    memory_reset();
    bus_reset();
    cpu_reset();
    pic_reset();
    dma_reset();
    console_reset();
    timer_reset();
    if (emu_dsp_reset_state) emu_dsp_reset_state();
    if (emu_xms_reset_state) emu_xms_reset_state();
}

void emu_fault(const std::string& what) { fault_log.push_back(what); }

const std::vector<std::string>& emu_faults() { return fault_log; }

std::string emu_hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%Xh", static_cast<unsigned>(value));
    return text;
}
