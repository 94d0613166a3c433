// Channel 0 of the 8254 timer, the BIOS tick count and the seam's time on
// the emulated PC.
//
// The channel counts the virtual clock's time at 1193182 Hz with a reload
// value and mode a test chooses (emu_timer_set): reload 65536 in mode 3 as
// the BIOS leaves it, or faster, as a resident program may set it.  The BIOS
// tick count follows it as the BIOS handler would raise it (emu_timer_bios).
// seam_wait_ms and seam_clock_us read both the way the DOS runtime reads the
// real ones (read-back of status and count, the tick count; timer_clock.h),
// four port accesses of virtual time per reading, or what a test sets for a
// slow machine, left out of the trace: they are the platform's own, not the
// library's.
#include <stdint.h>

#include "platform/host/core.h"
#include "platform/host/emu_internal.h"
#include "platform/seam.h"
#include "platform/timer_clock.h"

namespace {

constexpr uint64_t READING_US = 4;  // one control write, three reads

uint32_t timer_reload = 65536;
int timer_mode = 3;
uint64_t reading_us = READING_US;

emu_bios_ticks bios_ticks_kind = EMU_TICKS_CHAINED;
// Tick count = the ticks the handler was called for, plus offset (which keeps
// it continuous over a change of rate), less those lost while interrupts
// were held off.
int64_t ticks_offset;
uint64_t ticks_lost;
bool ticks_held;
uint64_t ticks_held_at;

timer_clock clock_state;

uint64_t clocks_now() { return emu_clock_us() * TIMER_HZ / 1000000u; }

// BIOS handler calls so far at the current rate: once per 65536 clocks, at
// the end of the period in which they are reached (the accumulating chain of
// a resident program, as tests/dos_timer/tick.S does), or at every period.
uint64_t ticks_called()
{
    uint64_t periods = clocks_now() / timer_reload;
    switch (bios_ticks_kind) {
        case EMU_TICKS_CHAINED:
            return periods * timer_reload / 65536u;
        case EMU_TICKS_EVERY_PERIOD:
            return periods;
        case EMU_TICKS_NONE:
            break;
    }
    return 0;
}

// The count at 0040:006Ch now.  While interrupts are disabled the handler
// cannot run; when they are on again one interrupt was pending and the
// others were lost (taken pessimistically: held from the first reading that
// found them off to the first that finds them on).
uint32_t bios_tick_count()
{
    uint64_t called = static_cast<uint64_t>(static_cast<int64_t>(ticks_called()) + ticks_offset);
    if (!emu_interrupts_enabled()) {
        if (!ticks_held) {
            ticks_held = true;
            ticks_held_at = called;
        }
        return static_cast<uint32_t>(ticks_held_at - ticks_lost);
    }
    if (ticks_held) {
        ticks_held = false;
        if (called > ticks_held_at + 1)
            ticks_lost += called - ticks_held_at - 1;
    }
    return static_cast<uint32_t>(called - ticks_lost);
}

// What the read-back command latches now: status (output pin and mode bits)
// and the count as read (65536 as 0).
void timer_latch(uint8_t* status, uint16_t* count)
{
    uint64_t clocks = clocks_now();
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

// emu_other_device: a line another device interrupts on, and when next.
int other_line = -1;
uint32_t other_period_us;
uint64_t other_next_us;

// The other device's interrupts fall due as the program reads the clock.
void other_device_poll()
{
    if (other_line < 0 || emu_clock_us() < other_next_us)
        return;
    other_next_us = emu_clock_us() + other_period_us;
    emu_raise_irq(other_line);
    emu_lower_irq(other_line);
}

uint32_t clock_advance()
{
    emu_clock_advance(reading_us);
    other_device_poll();
    uint8_t status;
    uint16_t count;
    timer_latch(&status, &count);
    uint32_t ticks = bios_tick_count();
    return timer_clock_add(&clock_state, status, count, ticks, emu_interrupts_enabled());
}

}  // namespace

void timer_reset()
{
    timer_reload = 65536;
    timer_mode = 3;
    reading_us = READING_US;
    bios_ticks_kind = EMU_TICKS_CHAINED;
    ticks_offset = 0;
    ticks_lost = 0;
    ticks_held = false;
    ticks_held_at = 0;
    clock_state = timer_clock();
    other_line = -1;
}

void emu_other_device(int line, uint32_t period_us)
{
    other_line = period_us == 0 ? -1 : line;
    other_period_us = period_us;
    other_next_us = emu_clock_us() + period_us;
}

void emu_timer_set(uint32_t reload, int mode)
{
    int64_t before = static_cast<int64_t>(ticks_called());
    timer_reload = reload < 2 ? 2 : reload > 65536 ? 65536 : reload;
    timer_mode = mode == 2 ? 2 : 3;
    ticks_offset += before - static_cast<int64_t>(ticks_called());
}

void emu_timer_bios(emu_bios_ticks kind)
{
    int64_t before = static_cast<int64_t>(ticks_called());
    bios_ticks_kind = kind;
    ticks_offset += before - static_cast<int64_t>(ticks_called());
}

void emu_timer_reading_us(uint32_t us) { reading_us = us ? us : 1; }

uint32_t emu_bios_ticks_now() { return bios_tick_count(); }

void seam_wait_ms(uint16_t ms) { timer_clock_wait_ms<clock_advance>(ms); }

uint32_t seam_clock_us() { return clock_advance(); }
