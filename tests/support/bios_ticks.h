// The BIOS's timer tick, which the DOS test programs and benchmarks measure
// time against: the count at 0040:006Ch, raised every 65536 clocks of the
// timer's TIMER_HZ (18.2 times a second).  DOS side only.
#ifndef TESTS_SUPPORT_BIOS_TICKS_H
#define TESTS_SUPPORT_BIOS_TICKS_H

#include <stdint.h>

#include "platform/dos/dos_internal.h"
#include "platform/timer_clock.h"

constexpr uint32_t CLOCKS_PER_TICK = 65536;

static inline uint32_t bios_ticks() { return dos_peek32(0x40, 0x6C); }

// The next tick edge: measuring from there leaves only the end's grain.
static inline uint32_t tick_edge()
{
    uint32_t t = bios_ticks();
    while (bios_ticks() == t) {
    }
    return bios_ticks();
}

#endif
