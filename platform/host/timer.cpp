// Channel 0 of the 8254 timer and the seam's time on the emulated PC.
//
// The channel counts the virtual clock's time at 1193182 Hz with a reload
// value and mode a test chooses (emu_timer_set): reload 65536 in mode 3 as
// the BIOS leaves it, or faster, as a resident program may set it.
// seam_wait_ms and seam_clock_us read it the way the DOS runtime reads the
// real one (read-back of status and count, timer_clock.h), four port
// accesses of virtual time per reading that are left out of the trace: they
// are the platform's own, not the library's.
#include <stdint.h>

#include "platform/host/core.h"
#include "platform/host/emu_internal.h"
#include "platform/seam.h"
#include "platform/timer_clock.h"

namespace {

constexpr uint64_t READING_US = 4;  // one control write, three reads

uint32_t timer_reload = 65536;
int timer_mode = 3;

timer_clock clock_state;

// What the read-back command latches now: status (output pin and mode bits)
// and the count as read (65536 as 0).
void timer_latch(uint8_t* status, uint16_t* count)
{
    uint64_t clocks = emu_clock_us() * TIMER_HZ / 1000000u;
    uint32_t phase = static_cast<uint32_t>(clocks % timer_reload);
    uint32_t value;
    uint8_t out;
    if (timer_mode == 3) {
        // Down by 2 per clock through each half; the pin is high in the
        // first, which is a clock longer for an odd reload.
        uint32_t first = (timer_reload + 1) / 2;
        uint32_t second = timer_reload - first;
        if (phase < first) {
            out = TIMER_STATUS_OUT;
            value = 2 * (first - phase);
        } else {
            out = 0;
            value = 2 * (second - (phase - first));
        }
        if (value > 65536)
            value = 65536;
    } else {
        out = TIMER_STATUS_OUT;
        value = timer_reload - phase;
    }
    *status = static_cast<uint8_t>(out | 0x30 | (timer_mode << 1));
    *count = static_cast<uint16_t>(value);
}

uint32_t clock_advance(uint32_t* us)
{
    emu_clock_advance(READING_US);
    uint8_t status;
    uint16_t count;
    timer_latch(&status, &count);
    return timer_clock_add(&clock_state, status, count, us);
}

}  // namespace

void timer_reset()
{
    timer_reload = 65536;
    timer_mode = 3;
    clock_state = timer_clock();
}

void emu_timer_set(uint32_t reload, int mode)
{
    timer_reload = reload < 2 ? 2 : reload > 65536 ? 65536 : reload;
    timer_mode = mode == 2 ? 2 : 3;
}

void seam_wait_ms(uint16_t ms) { timer_clock_wait_ms<clock_advance>(ms); }

uint32_t seam_clock_us()
{
    uint32_t us;
    clock_advance(&us);
    return us;
}
