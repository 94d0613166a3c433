// Elapsed time from successive readings of channel 0 of the 8254 timer,
// whatever reload value it was programmed with.
//
// The BIOS runs channel 0 with reload 65536 (18.2 periods a second), but a
// resident program may have set it faster (100 Hz, 1 kHz) and call the BIOS
// handler at its old rate, so neither the reload nor the BIOS tick count can
// be taken for granted.  The count itself runs down at 1193182 Hz at any
// rate: by 1 per clock in mode 2, by 2 per clock through each half of the
// period in mode 3 (the BIOS's), where the output pin tells the halves apart.
// A reading is the read-back command's status byte and the count; from one
// reading to the next the clocks passed are the drop of the count, or, where
// the counter reloaded in between (the count went up, or the pin changed),
// what was left before the reload.  The reload value itself is not known (a
// program may change it at any time), so what passed between the reload and
// the first reading after it is not counted.
//
// So the readings must come often: each reload loses the time up to the next
// reading, and a gap longer than a (half) period loses whole periods.  Time
// is only ever undercounted, so a wait never ends early.
// Waits poll continuously, a few microseconds apart, which keeps them within
// a fraction of a per cent of real time even at 1 kHz.
//
// Shared by the DOS runtime (real readings) and the emulated PC.
#ifndef PLATFORM_TIMER_CLOCK_H
#define PLATFORM_TIMER_CLOCK_H

#include <stdint.h>

constexpr uint32_t TIMER_HZ = 1193182;
constexpr uint8_t TIMER_STATUS_OUT = 0x80;  // read-back status: output pin

struct timer_clock {
    int started;
    uint32_t count;    // the last count read (1 to 65536)
    uint8_t out;       // its output pin (mode 3)
    uint32_t seconds;  // time since the first reading: whole seconds of TIMER_HZ clocks
    uint32_t rest;     // and the clocks beyond them
};

// Clocks since the previous reading (0 for the first).  count is as read:
// 0 stands for 65536.
inline uint32_t timer_clock_step(timer_clock* c, uint8_t status, uint16_t count_read)
{
    uint32_t count = count_read ? count_read : 65536u;
    uint8_t out = status & TIMER_STATUS_OUT;
    int mode3 = ((status >> 1) & 3) == 3;  // modes 3 and 7
    if (!c->started) {
        c->started = 1;
        c->count = count;
        c->out = out;
        return 0;
    }
    uint32_t last = c->count;
    int reloaded = count > last || (mode3 && out != c->out);
    // Down to the reload: what was left of the last count.
    uint32_t drop = reloaded ? last : last - count;
    c->count = count;
    c->out = out;
    return mode3 ? drop / 2 : drop;
}

// Takes in a reading; gives the clocks since the first reading, modulo 2^32,
// and where us is not null the microseconds since then.
inline uint32_t timer_clock_add(timer_clock* c, uint8_t status, uint16_t count_read, uint32_t* us)
{
    c->rest += timer_clock_step(c, status, count_read);
    while (c->rest >= TIMER_HZ) {
        c->rest -= TIMER_HZ;
        ++c->seconds;
    }
    if (us)
        *us = c->seconds * 1000000u +
              static_cast<uint32_t>((static_cast<uint64_t>(c->rest) * 1000000u) / TIMER_HZ);
    return c->seconds * TIMER_HZ + c->rest;
}

// A wait of ms milliseconds on a side's reading (READ: take a reading, give
// timer_clock_add's result), polling without a pause.
template <uint32_t (*READ)(uint32_t*)>
inline void timer_clock_wait_ms(uint16_t ms)
{
    uint32_t need = (static_cast<uint32_t>(ms) * TIMER_HZ + 999) / 1000;
    uint32_t start = READ(nullptr);
    while (READ(nullptr) - start < need) {
    }
}

#endif
