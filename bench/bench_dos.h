// What the DOS benchmarks share beyond the cycle: the DOSBox cycles setting
// they were started with.
#ifndef BENCH_BENCH_DOS_H
#define BENCH_BENCH_DOS_H

#include <stdint.h>
#include <stdlib.h>

#include "platform/dos/dos_internal.h"

// The number on the command line (PSP offset 80h: length, then the text):
// the emulated machine's fixed cycles a millisecond, 10000 when none is given.
inline uint32_t bench_cycles_setting()
{
    uint16_t psp = dos_segment();
    uint8_t length = dos_peek8(psp, 0x80);
    char text[128];
    uint8_t i = 0;
    for (; i < length && i < sizeof text - 1; ++i)
        text[i] = static_cast<char>(dos_peek8(psp, static_cast<uint16_t>(0x81 + i)));
    text[i] = 0;
    uint32_t n = strtoul(text, nullptr, 10);
    return n ? n : 10000;
}

#endif
