// The inner pass of the cycle for voices with settings of their own
// (shaped.cpp): one voice's 256 frames into the sums.  Frame i takes the
// sample at the floor of fraction + i * step (16.16) from samples, looks it
// up in the voice's table (its contribution to both channels, packed) and
// stores it into shaped_sums[i] (the block's first voice) or adds it.
//
// The pair passes do two voices at once, the second one's contributions
// added to the first one's before the sum is stored or added to.
//
// The host runs the functions below; DOS runs the same passes written by
// hand in 386 assembly (platform/dos/shaped_pass.S), behind the same names.
// tests/dos_mixcheck shows that both write the same halves.
#ifndef MIXLIB_MIXER_SHAPED_PASS_H
#define MIXLIB_MIXER_SHAPED_PASS_H

#include <stdint.h>

#include "mixlib/mixer/buffers.h"
#include "mixlib/mixer/voice.h"

// Entry b of voice k's table, shaped_tables[256 * k + b]: the contribution of
// sample (int8_t) b, the right channel's times 65536 plus the left channel's
// (both signed).  The sums of eight voices' contributions fit 16 bits in each
// channel, so the left one is the low 16 bits of the 32-bit sum and the right
// one what is above it.  The tables lie on the heap, at an address that is a
// multiple of 1024 (shaped.h); shaped_table_index is that address / 4, so that
// index + 256 k + b, times 4, is the entry's address.
extern uint32_t* shaped_tables;
extern uint32_t shaped_table_index;
extern uint32_t shaped_sums[BLOCK_SAMPLES];

// The two channels of a sum: the left one is its low 16 bits; the right one,
// since the left one lies in -32768..32767, is (sum + 8000h) >> 16.
inline int16_t shaped_sum_left(uint32_t sum) { return static_cast<int16_t>(sum & 0xFFFF); }
inline int16_t shaped_sum_right(uint32_t sum)
{
    return static_cast<int16_t>(((sum + 0x8000) >> 16) & 0xFFFF);
}

#if MIXLIB_DOS_TARGET

static_assert(BLOCK_SAMPLES == 256 && VOICE_COUNT == 8,
              "platform/dos/shaped_pass.S is written for 256 frames and 8 tables");

extern "C" {
void shaped_pass_store(const uint8_t* samples, uint32_t fraction, uint32_t step, int voice);
void shaped_pass_add(const uint8_t* samples, uint32_t fraction, uint32_t step, int voice);
void shaped_pass_pair_store(const uint8_t* samples_a, uint32_t fraction_a, uint32_t step_a,
                            int voice_a, const uint8_t* samples_b, uint32_t fraction_b,
                            uint32_t step_b, int voice_b);
void shaped_pass_pair_add(const uint8_t* samples_a, uint32_t fraction_a, uint32_t step_a,
                          int voice_a, const uint8_t* samples_b, uint32_t fraction_b,
                          uint32_t step_b, int voice_b);
void shaped_convert_16_stereo(int16_t* out);
}

#else

inline void shaped_pass_store(const uint8_t* samples, uint32_t fraction, uint32_t step, int voice)
{
    const uint32_t* table = shaped_tables + 256 * voice;
    uint32_t at = fraction;
    for (int i = 0; i < BLOCK_SAMPLES; ++i, at += step)
        shaped_sums[i] = table[samples[at >> 16]];
}

inline void shaped_pass_add(const uint8_t* samples, uint32_t fraction, uint32_t step, int voice)
{
    const uint32_t* table = shaped_tables + 256 * voice;
    uint32_t at = fraction;
    for (int i = 0; i < BLOCK_SAMPLES; ++i, at += step)
        shaped_sums[i] += table[samples[at >> 16]];
}

// Two voices: the same as the pass of the first and then the add of the
// second.
inline void shaped_pass_pair_store(const uint8_t* samples_a, uint32_t fraction_a, uint32_t step_a,
                                   int voice_a, const uint8_t* samples_b, uint32_t fraction_b,
                                   uint32_t step_b, int voice_b)
{
    shaped_pass_store(samples_a, fraction_a, step_a, voice_a);
    shaped_pass_add(samples_b, fraction_b, step_b, voice_b);
}

inline void shaped_pass_pair_add(const uint8_t* samples_a, uint32_t fraction_a, uint32_t step_a,
                                 int voice_a, const uint8_t* samples_b, uint32_t fraction_b,
                                 uint32_t step_b, int voice_b)
{
    shaped_pass_add(samples_a, fraction_a, step_a, voice_a);
    shaped_pass_add(samples_b, fraction_b, step_b, voice_b);
}

// 16-bit stereo output: each sum's channels into the half, left then right.
inline void shaped_convert_16_stereo(int16_t* out)
{
    for (int i = 0; i < BLOCK_SAMPLES; ++i) {
        out[2 * i] = shaped_sum_left(shaped_sums[i]);
        out[2 * i + 1] = shaped_sum_right(shaped_sums[i]);
    }
}

#endif

#endif
