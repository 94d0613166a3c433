// Elapsed time from successive readings of channel 0 of the 8254 timer and
// of the BIOS tick count, whatever reload value the timer was programmed with.
//
// The BIOS runs channel 0 with reload 65536 (18.2 periods a second), but a
// resident program may have set it faster (100 Hz, 1 kHz, 10 kHz) and call
// the BIOS handler at its old rate, so the reload cannot be taken for
// granted.  The count itself runs down at 1193182 Hz at any rate: by 1 per
// clock in mode 2, by 2 per clock through each half of the period in mode 3
// (the BIOS's), where the output pin tells the halves apart.  A reading is
// the read-back command's status byte and the count, and the BIOS tick count
// (0040:006Ch) taken with it.
//
// Fine time comes from the counter: from one reading to the next the clocks
// passed are the drop of the count, or, where the counter reloaded in
// between (the count went up, or the pin changed), what was left before the
// reload.  The reload value is not known, so what passed between the reload
// and the reading after it is not counted, and readings further apart than a
// (half) period lose whole periods: the counter alone only ever undercounts.
// On a slow machine at a fast timer rate readings cannot come that often.
//
// Coarse time comes from the BIOS tick count, which the BIOS handler raises
// every 65536 clocks on average, however fast the timer runs beneath it.
// The clock keeps a lower bound of the time of the latest tick (floor): a
// tick seen for the first time came after the previous reading, and each
// tick after it 65536 clocks after the one before (the chain is kept while
// it stays near the first bound, so that one early or late tick does not
// move it).  At each tick change the time catches up with the floor less a
// margin, but by no more than the counter can have missed of the ticks
// passed, less one period of the timer: where the counter showed them
// whole, a tick that came a period early (a resident program that chains
// the BIOS handler calls it at the end of one of its own periods), or a
// phase moved by a change of rate, makes no jump.  A wait around a jump may
// end early by what the counter missed in that tick.
//
// The tick count is not trusted blindly:
// - a tick that may have waited for interrupts to be enabled again (a
//   reading since the previous change found them disabled) adds nothing;
// - a program that calls the BIOS handler from every one of its fast
//   interrupts makes the count race, one tick per period, and the counter
//   then shows one reload (or two halves) between changes: a change of one
//   tick after that, with less than a quarter of a tick shown, adds nothing,
//   nor does one seen at the first reading after the previous change.
//   (Readings in step with the timer's period look the same and get no help
//   from the ticks; a racing count below 73 Hz still makes the clock fast.)
// - more than a minute of ticks at once adds nothing: the time of day was set.
// Where the ticks stop (interrupts disabled, a resident program that never
// calls the BIOS), the counter alone keeps the time as it did.
//
// A reading costs a multiply by a 16-bit constant and a few dozen
// instructions: no 64-bit arithmetic.  Time is microseconds modulo 2^32,
// kept with a 16-bit fraction.
//
// Shared by the DOS runtime (real readings) and the emulated PC.
#ifndef PLATFORM_TIMER_CLOCK_H
#define PLATFORM_TIMER_CLOCK_H

#include <stdint.h>

constexpr uint32_t TIMER_HZ = 1193182;
constexpr uint8_t TIMER_STATUS_OUT = 0x80;  // read-back status: output pin

// Microseconds per clock in units of 1/65536 (54925.4: rounded down, so the
// clock never runs ahead; 7.3 ppm slow).
constexpr uint32_t TIMER_US_PER_CLOCK_Q16 = 54925;
// One BIOS tick, 65536 clocks, in whole microseconds (rounded down).
constexpr uint32_t TIMER_TICK_US = 54925;
// The BIOS tick count runs from 0 to 1800AFh and starts again at midnight.
constexpr uint32_t TIMER_TICKS_PER_DAY = 0x1800B0;
// At most this many ticks at once are taken as time passed (a minute).
constexpr uint32_t TIMER_TICKS_TRUSTED = 1092;
// A tick change where the counter showed one or two reloads (or halves)
// since the previous change counts as a tick only with this many clocks
// shown (a quarter of a tick; one reload per tick at the BIOS's own rate in
// mode 2).
constexpr uint32_t TIMER_TICK_PIT_MIN = 16384;
// How far behind the tick bound the time stays: one period of the timer as
// the counter shows it (its highest count), where that is less than a tick,
// and never less than 8192 clocks (6.9 ms), for ticks that other interrupt
// handlers delayed.
constexpr uint32_t TIMER_FLOOR_MARGIN_US = 6866;
constexpr uint32_t TIMER_BIOS_RATE_COUNT = 65000;  // a highest count above: the BIOS's own rate

struct timer_clock {
    int started;
    uint32_t count;           // the last count read (1 to 65536)
    uint8_t out;              // its output pin (mode 3)
    uint16_t us_fraction;     // 1/65536 us beyond us
    uint32_t us;              // time since the first reading
    uint32_t ticks;           // BIOS tick count at the last reading
    uint32_t floor;           // the latest tick came at this time or later
    uint32_t pit_since_tick;  // clocks the counter showed since the last tick change
    uint32_t top;             // the highest count since the last tick change
    uint32_t margin;          // how far behind the tick bound the time stays
    uint16_t reloads;         // the reloads (halves in mode 3) the counter showed
    uint16_t readings;        // readings since the last tick change
    uint16_t held;            // one of them with interrupts disabled
};

// Clocks since the previous reading, as the counter shows them.  count is as
// read: 0 stands for 65536.
inline uint32_t timer_clock_step(timer_clock* c, uint8_t status, uint16_t count_read)
{
    uint32_t count = count_read ? count_read : 65536u;
    uint8_t out = status & TIMER_STATUS_OUT;
    int mode3 = ((status >> 1) & 3) == 3;  // modes 3 and 7
    uint32_t last = c->count;
    int reloaded = count > last || (mode3 && out != c->out);
    // Down to the reload: what was left of the last count.
    uint32_t drop = reloaded ? last : last - count;
    if (reloaded && c->reloads < 3)
        ++c->reloads;
    if (count > c->top)
        c->top = count;
    c->count = count;
    c->out = out;
    return mode3 ? drop / 2 : drop;
}

// The BIOS tick count changed since the previous reading, whose time was
// before.  Runs some 18 times a second, so it is kept out of line.
__attribute__((noinline)) inline void timer_clock_tick(timer_clock* c, uint32_t ticks,
                                                       uint32_t before)
{
    uint32_t passed = ticks - c->ticks;
    if (static_cast<int32_t>(passed) < 0)
        passed += TIMER_TICKS_PER_DAY;  // midnight
    c->ticks = ticks;
    int racing = passed == 1 && (c->reloads == 1 || c->reloads == 2) &&
                 c->pit_since_tick < TIMER_TICK_PIT_MIN;
    int trusted = passed <= TIMER_TICKS_TRUSTED && c->readings >= 2 && !racing;
    uint32_t fresh = before;  // the first of the new ticks came after the previous reading
    if (c->held) {
        // Interrupts were disabled since the last change: the tick may have
        // waited for them, up to a tick after it was due.
        fresh -= TIMER_TICK_US;
    } else if (trusted) {
        fresh += (passed - 1) * TIMER_TICK_US;
        // Or a whole number of ticks after the one before: the chain is
        // kept while it stays near, so that a late or early tick does not
        // move it (it can be later than fresh by what the counter lost).
        uint32_t chained = c->floor + passed * TIMER_TICK_US;
        if (chained - (fresh - c->margin) < 2 * TIMER_TICK_US + 2 * c->margin)
            fresh = chained;
    }
    c->floor = fresh;
    uint32_t period = c->top > TIMER_BIOS_RATE_COUNT ? 0 : c->top;
    uint32_t period_us = (period * TIMER_US_PER_CLOCK_Q16) >> 16;
    c->margin = period_us > TIMER_FLOOR_MARGIN_US ? period_us : TIMER_FLOOR_MARGIN_US;
    // The time catches up with the bound by at most what the counter can
    // have missed of the ticks passed, less one period: where it showed
    // them whole, a tick that came a period early, or a tick phase moved by
    // a change of rate, does not make the time jump.
    uint32_t pit = c->pit_since_tick;
    uint32_t shown =
        (pit >> 16) * TIMER_TICK_US + (((pit & 0xFFFF) * TIMER_US_PER_CLOCK_Q16) >> 16);
    uint32_t missed = 0;
    if (trusted && !c->held && passed * TIMER_TICK_US > shown + period_us)
        missed = passed * TIMER_TICK_US - shown - period_us;
    c->pit_since_tick = 0;
    c->reloads = 0;
    c->readings = 0;
    c->held = 0;
    c->top = 0;
    uint32_t lowest = fresh - c->margin;
    uint32_t behind = lowest - c->us;
    if (static_cast<int32_t>(behind) > 0) {
        c->us += behind < missed ? behind : missed;
        c->us_fraction = 0;
    }
}

// Takes in a reading (the counter's status and count, the BIOS tick count,
// whether interrupts were enabled where it was taken); gives the
// microseconds since the first reading, modulo 2^32.
inline uint32_t timer_clock_add(timer_clock* c, uint8_t status, uint16_t count_read, uint32_t ticks,
                                int interrupts_on)
{
    if (!c->started) {
        c->started = 1;
        c->margin = TIMER_TICK_US;
        c->count = count_read ? count_read : 65536u;
        c->out = status & TIMER_STATUS_OUT;
        c->ticks = ticks;
        c->floor = 0 - TIMER_TICK_US;  // the current tick came within a tick before
        return c->us;
    }
    uint32_t before = c->us;
    uint32_t clocks = timer_clock_step(c, status, count_read);
    c->pit_since_tick += clocks;
    ++c->readings;
    c->held |= !interrupts_on;
    // At most 65536 clocks: the product and the fraction stay below 2^32.
    uint32_t scaled = clocks * TIMER_US_PER_CLOCK_Q16 + c->us_fraction;
    c->us += scaled >> 16;
    c->us_fraction = static_cast<uint16_t>(scaled);
    if (ticks != c->ticks)
        timer_clock_tick(c, ticks, before);
    return c->us;
}

// A wait of ms milliseconds on a side's reading (READ: take a reading, give
// timer_clock_add's result), polling without a pause.
template <uint32_t (*READ)()>
inline void timer_clock_wait_ms(uint16_t ms)
{
    uint32_t need = static_cast<uint32_t>(ms) * 1000u;
    uint32_t start = READ();
    while (READ() - start < need) {
    }
}

#endif
