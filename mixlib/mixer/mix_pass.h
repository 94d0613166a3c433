// The summing passes of the mixing cycle: mix_pass_16<n> and mix_pass_8<n>
// write one block for n = 1 to 8 playing voices into the half at `half`,
// each output sample the sum of the chunks' samples at its place, converted
// at once (16-bit: times 32; 8-bit: through the clip table).
//
// The host runs the templates below.  DOS runs the same passes written by
// hand in 386 assembly (platform/dos/mix_pass.S), behind the same names:
// compiled 16-bit code uses 32-bit registers and addressing, so the load and
// the add of every voice and sample would carry 66h/67h prefixes, which a 386
// or 486 spends clocks on.  tests/dos_mixcheck shows that both write the same
// halves.
#ifndef MIXLIB_MIXER_MIX_PASS_H
#define MIXLIB_MIXER_MIX_PASS_H

#include <stdint.h>

#include <stddef.h>

#include "mixlib/mixer/buffers.h"
#include "mixlib/mixer/voice.h"

#if MIXLIB_DOS_TARGET

// The stride of the chunks that mix_pass.S is assembled for.
static_assert(PLAIN_STRIDE == 256, "platform/dos/mix_pass.S addresses the chunks with this stride");
// plain_gather (platform/dos/mix_pass.S) reads the records at these places;
// the move record's places are pinned in xms.h.
static_assert(sizeof(voice_rec) == 40 && offsetof(voice_rec, sound) == 0 &&
                  offsetof(voice_rec, position) == 8 && offsetof(voice_rec, end) == 12 &&
                  offsetof(sound_rec, xms_handle) == 0 && offsetof(sound_rec, xms_start) == 4 &&
                  sizeof(far_addr) == 4 && sizeof(sound_rec*) == 4,
              "the records as platform/dos/mix_pass.S reads them");

extern "C" {
void mix_pass_8_1(uint8_t* half);
void mix_pass_8_2(uint8_t* half);
void mix_pass_8_3(uint8_t* half);
void mix_pass_8_4(uint8_t* half);
void mix_pass_8_5(uint8_t* half);
void mix_pass_8_6(uint8_t* half);
void mix_pass_8_7(uint8_t* half);
void mix_pass_8_8(uint8_t* half);
void mix_pass_16_1(uint8_t* half);
void mix_pass_16_2(uint8_t* half);
void mix_pass_16_3(uint8_t* half);
void mix_pass_16_4(uint8_t* half);
void mix_pass_16_5(uint8_t* half);
void mix_pass_16_6(uint8_t* half);
void mix_pass_16_7(uint8_t* half);
void mix_pass_16_8(uint8_t* half);
}

template <int N>
void mix_pass_16(uint8_t* half);
template <int N>
void mix_pass_8(uint8_t* half);

#define MIX_PASS_DOS(n)                        \
    template <>                                \
    inline void mix_pass_16<n>(uint8_t * half) \
    {                                          \
        mix_pass_16_##n(half);                 \
    }                                          \
    template <>                                \
    inline void mix_pass_8<n>(uint8_t * half)  \
    {                                          \
        mix_pass_8_##n(half);                  \
    }
MIX_PASS_DOS(1)
MIX_PASS_DOS(2)
MIX_PASS_DOS(3)
MIX_PASS_DOS(4)
MIX_PASS_DOS(5)
MIX_PASS_DOS(6)
MIX_PASS_DOS(7)
MIX_PASS_DOS(8)
#undef MIX_PASS_DOS

#else

// Samples per step of the passes: the step's index update and branch are
// spread over this many samples.
constexpr int MIX_PASS_STEP = 4;

// Sample i (from -256 to -1, counted back from the end of the block) of
// chunk k as a signed number.
template <int K>
__attribute__((always_inline)) inline int mix_chunk_sample(int i)
{
    const uint8_t* chunks = &chunk_buffer[0][0];
    return static_cast<int8_t>(chunks[K * PLAIN_STRIDE + BLOCK_SAMPLES + i]);
}

// The sum of chunks 0 to N - 1 at sample i: -1024 to 1016 for eight voices.
template <int N>
__attribute__((always_inline)) inline int mix_chunk_sum(int i)
{
    if constexpr (N == 1)
        return mix_chunk_sample<0>(i);
    else
        return mix_chunk_sum<N - 1>(i) + mix_chunk_sample<N - 1>(i);
}

// 16-bit output: the sum times 32 (a shift; eight voices reach -32768 to
// 32512, so nothing overflows).
template <int N>
void mix_pass_16(uint8_t* half)
{
    int16_t* out = reinterpret_cast<int16_t*>(half) + BLOCK_SAMPLES;
    for (int i = -BLOCK_SAMPLES; i != 0; i += MIX_PASS_STEP) {
#pragma GCC unroll 4
        for (int j = 0; j < MIX_PASS_STEP; ++j)
            out[i + j] = static_cast<int16_t>(mix_chunk_sum<N>(i + j) * 32);
    }
}

// 8-bit output: the sum through the clip table (clamped to -128..127, plus 128).
template <int N>
void mix_pass_8(uint8_t* half)
{
    uint8_t* out = half + BLOCK_SAMPLES;
    const uint8_t* clip = clip_table;
    for (int i = -BLOCK_SAMPLES; i != 0; i += MIX_PASS_STEP) {
#pragma GCC unroll 4
        for (int j = 0; j < MIX_PASS_STEP; ++j)
            out[i + j] = clip[mix_chunk_sum<N>(i + j)];
    }
}

#endif

#endif
