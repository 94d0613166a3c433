// TIMETEST: bounded waits keep their length whatever rate timer channel 0
// runs at and however slow the processor.  For 18.2 Hz (the BIOS's), 100 Hz,
// 1 kHz and 10 kHz, in mode 3 and mode 2, the channel is set to that rate
// with a handler that chains the BIOS handler at its own rate (tick.S), and
// two waits are timed against the BIOS tick count: seam_wait_ms of 2 s, and
// the 400 ms a DSP wait allows a card that stays busy (no card: the write
// status port reads FFh).  Then the timer and the vector are put back.  Run
// without a sound card, at any DOSBox cycles setting.
#include <stdint.h>
#include <stdio.h>

#include "mixlib/card/card.h"
#include "platform/dos/dos_internal.h"
#include "platform/seam.h"
#include "tests/support/bios_ticks.h"

extern "C" void timer_tick();
extern "C" far_addr timer_bios;
extern "C" volatile uint32_t timer_count;
extern "C" uint16_t timer_step;

namespace {

constexpr uint8_t TIMER_VECTOR = 0x08;
// Channel 0, both bytes, mode 3 or 2, binary; 0 stands for 65536.
void timer_set(uint32_t reload, int mode)
{
    uint16_t flags = seam_irq_save();
    seam_outb(0x43, mode == 2 ? 0x34 : 0x36);
    seam_outb(0x40, static_cast<uint8_t>(reload));
    seam_outb(0x40, static_cast<uint8_t>(reload >> 8));
    seam_irq_restore(flags);
}

// Ticks expected for ms, and whether measured is within one tick of them
// (a tick is 55 ms; the measurement starts at an edge and may end anywhere).
int ticks_right(const char* what, uint32_t ms, uint32_t measured)
{
    uint32_t clocks = ms * (TIMER_HZ / 1000);  // 1193 per ms, near enough
    uint32_t low = clocks / CLOCKS_PER_TICK;
    uint32_t high = low + 2;
    int ok = measured >= low && measured <= high;
    printf("%s: %lu ticks (%lu to %lu) %s\n", what, static_cast<unsigned long>(measured),
           static_cast<unsigned long>(low), static_cast<unsigned long>(high), ok ? "ok" : "WRONG");
    return ok;
}

int run_rate(const char* name, uint32_t reload, int mode)
{
    printf("timer at %s\n", name);
    far_addr saved = seam_get_vector(TIMER_VECTOR);
    if (reload != 65536) {
        timer_bios = saved;
        timer_step = static_cast<uint16_t>(reload);
        timer_count = 0;
        seam_cli();
        seam_set_vector(TIMER_VECTOR, seam_far_address(reinterpret_cast<const void*>(&timer_tick)));
        timer_set(reload, mode);
        seam_sti();
    }
    int ok = 1;

    uint32_t start = tick_edge();
    uint32_t count_start = timer_count;
    seam_wait_ms(2000);
    uint32_t ticks = bios_ticks() - start;
    uint32_t interrupts = timer_count - count_start;
    ok &= ticks_right("wait of 2000 ms", 2000, ticks);
    if (reload != 65536) {
        // The channel really ran at its rate: its interrupts over the ticks.
        uint32_t expected = ticks * CLOCKS_PER_TICK / reload;
        int right = interrupts * 10 >= expected * 9 && interrupts * 10 <= expected * 11;
        printf("timer interrupts %lu, about %lu expected %s\n",
               static_cast<unsigned long>(interrupts), static_cast<unsigned long>(expected),
               right ? "ok" : "WRONG");
        ok &= right;
    }

    // No card: the DSP's write status reads FFh (busy) until the bound.  The
    // bound is measured at the first base where no DSP answers the reset
    // (which also clears the latch of an earlier bound): a card there would
    // take the byte at once.
    uint16_t dead = 0;
    for (uint16_t b = 0x220; b <= 0x280 && dead == 0; b = static_cast<uint16_t>(b + 0x10)) {
        dsp_ports_select(b);
        if (!dsp_reset())
            dead = b;
    }
    if (dead != 0x220)
        printf("a DSP answers at 220h: the DSP wait bound is measured at %Xh\n", dead);
    start = tick_edge();
    dsp_write(0xD1);
    ticks = bios_ticks() - start;
    ok &= ticks_right("DSP wait bound of 400 ms", 400, ticks);

    if (reload != 65536) {
        seam_cli();
        timer_set(0, 3);
        seam_set_vector(TIMER_VECTOR, saved);
        seam_sti();
    }
    return ok;
}

}  // namespace

int main()
{
    far_addr before = seam_get_vector(TIMER_VECTOR);
    int ok = run_rate("18.2 Hz", 65536, 3);
    ok &= run_rate("100 Hz", 11932, 3);
    ok &= run_rate("1 kHz", 1193, 3);
    ok &= run_rate("1 kHz mode 2", 1193, 2);
    ok &= run_rate("10 kHz", 119, 3);
    ok &= run_rate("10 kHz mode 2", 119, 2);
    if (seam_get_vector(TIMER_VECTOR) == before)
        printf("timer vector restored\n");
    else
        ok = 0;
    printf(ok ? "TIMETEST PASSED\n" : "TIMETEST FAILED\n");
    return ok ? 0 : 1;
}
