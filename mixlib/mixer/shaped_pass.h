// The inner pass of the cycle for voices with settings of their own
// (shaped.cpp): up to four voices' 256 frames into the sums at once.  Frame
// i takes, of each voice, the sample at the floor of fraction + i * step
// (16.16) from its samples in the fetch area, looks it up in the voice's
// table (its contribution to both channels, packed) and adds it to the
// frame's sum, which the pass stores, adds to, or adds to and writes into a
// 16-bit stereo half (shaped_convert_16_stereo) for the block's last voices.
//
// The host runs the functions below; DOS runs the same passes written by
// hand in 386 assembly (platform/dos/shaped_pass.S), behind the same names.
// tests/dos_mixcheck shows that both write the same halves.
#ifndef MIXLIB_MIXER_SHAPED_PASS_H
#define MIXLIB_MIXER_SHAPED_PASS_H

#include <stddef.h>
#include <stdint.h>

#include "mixlib/card/card.h"
#include "mixlib/mixer/buffers.h"
#include "mixlib/mixer/cycle.h"
#include "mixlib/mixer/voice.h"
#include "mixlib/storage/xms.h"

// Entry b of voice k's table, shaped_tables[256 * k + b]: the contribution of
// sample (int8_t) b, the right channel's times 65536 plus the left channel's
// (both signed).  The sums of eight voices' contributions fit 16 bits in each
// channel, so the left one is the low 16 bits of the 32-bit sum and the right
// one what is above it.  The tables and behind them the block's sums
// (BLOCK_SAMPLES of them) lie on the heap.
extern uint32_t* shaped_tables;
extern uint32_t* shaped_sums;

// What each voice's table was built for (0: nothing yet): the gains and the
// output size (shaped_key_size).
extern uint16_t shaped_keys[VOICE_COUNT];
inline uint16_t shaped_key_size() { return static_cast<uint16_t>(0x8000 | card_16bit << 14); }

// The most voices a pass takes.
constexpr int SHAPED_PASS_VOICES = 4;

// The fetch area: the chunks, where each voice of a pass has its samples for
// the block, one behind the other.  A voice takes the samples its block
// reaches (shaped_reached) and a spare byte for an even-length move, rounded
// up to even: at most 255 steps of 4.0 from a fraction below 1, the sample
// reached and the spare one; two voices of any step fit.
constexpr uint16_t SHAPED_FETCH_AREA = sizeof chunk_buffer;
inline uint16_t shaped_reached(uint32_t step, uint16_t fraction)
{
    return static_cast<uint16_t>(((fraction + (step << 8) - step) >> 16) + 1);
}
inline uint16_t shaped_fetch_bytes(uint16_t reached) { return static_cast<uint16_t>((reached | 1) + 1); }
static_assert(2 * (4 * (BLOCK_SAMPLES - 1) + 2) <= SHAPED_FETCH_AREA, "two voices fit the fetch area");

// Voice k's samples for the block (reached of them) into the fetch area at
// offset, its table brought up to date and its position moved on by the
// block's 256 steps (a loop wraps at the same fraction).
extern "C" void shaped_voice_fetch(int k, uint16_t offset, uint16_t reached);

// What a pass takes of a voice.  Read by platform/dos/shaped_pass.S: each
// pair of words there is one 32-bit value with the fraction in the high word.
struct shaped_take {
    uint16_t offset;         // where its samples for the block start in chunk_buffer
    uint16_t fraction;       // the position's part of a sample at the first of them
    uint16_t step_whole;     // the step: whole samples
    uint16_t step_fraction;  // and the part of a sample, in 1/65536
    uint16_t voice;          // whose table
};
static_assert(sizeof(shaped_take) == 10 && offsetof(shaped_take, fraction) == 2 &&
                  offsetof(shaped_take, step_whole) == 4 &&
                  offsetof(shaped_take, step_fraction) == 6 && offsetof(shaped_take, voice) == 8,
              "platform/dos/shaped_pass.S reads the takes at these places");

// The two channels of a sum: the left one is its low 16 bits; the right one,
// since the left one lies in -32768..32767, is (sum + 8000h) >> 16.
inline int16_t shaped_sum_left(uint32_t sum) { return static_cast<int16_t>(sum & 0xFFFF); }
inline int16_t shaped_sum_right(uint32_t sum)
{
    return static_cast<int16_t>(((sum + 0x8000) >> 16) & 0xFFFF);
}

#if MIXLIB_DOS_TARGET

static_assert(BLOCK_SAMPLES == 256 && VOICE_COUNT == 8,
              "platform/dos/shaped_pass.S is written for 256 frames");

extern "C" {
// count (1 to SHAPED_PASS_VOICES) voices into the sums: stored (add 0) or
// added to them.
void shaped_pass_sum(const shaped_take* takes, int count, int add);
// count voices added to the sums, and the frames written into the 16-bit
// stereo half at out.
void shaped_pass_out(const shaped_take* takes, int count, int16_t* out);
// The sums into a half of the other output modes: 16-bit stereo, 16-bit
// mono (the left channel), 8-bit stereo and mono through the clip table.
void shaped_convert_16_stereo(int16_t* out);
void shaped_convert_16_mono(int16_t* out);
void shaped_convert_8_stereo(uint8_t* half);
void shaped_convert_8_mono(uint8_t* half);
// A voice's table for the gains (0 to 64): entry b is the contribution of
// sample (int8_t) b, (s * gain >> shift) for each channel, the right one
// times 65536 plus the left one.
void shaped_table_fill(uint32_t* table, int gain_left, int gain_right, int shift);
// Every playing voice fetched (shaped_voice_fetch) and taken into takes, as
// many as a pass takes and the fetch area holds; each time they are full the
// pass runs (stored by the block's first, added by the others) and *passes
// counts it.  The takes of the last ones are left for the caller: their
// number is returned.  The usual voice (its table up to date, its block
// inside the sound) is fetched by the assembly itself.
int shaped_gather(shaped_take* takes, uint16_t* passes);
}

// Read by platform/dos/shaped_pass.S at these places.
static_assert(sizeof(voice_rec) == 32 && offsetof(voice_rec, sound) == 0 &&
                  offsetof(voice_rec, position) == 8 && offsetof(voice_rec, loop) == 12 &&
                  offsetof(voice_rec, gain_left) == 14 && offsetof(voice_rec, gain_right) == 16 &&
                  offsetof(voice_rec, step) == 20 && offsetof(voice_rec, fraction) == 24 &&
                  offsetof(voice_rec, volume) == 26,
              "the voice record as platform/dos/shaped_pass.S reads it");
static_assert(offsetof(sound_rec, xms_handle) == 0 && offsetof(sound_rec, xms_start) == 4 &&
                  offsetof(sound_rec, length) == 8,
              "the sound record as platform/dos/shaped_pass.S reads it");
static_assert(SHAPED_FETCH_AREA == 2064 && sizeof(far_addr) == 4 && sizeof(sound_rec*) == 4,
              "platform/dos/shaped_pass.S");

#else

inline void shaped_pass_sum(const shaped_take* takes, int count, int add)
{
    for (int v = 0; v < count; ++v) {
        const shaped_take& t = takes[v];
        const uint32_t* table = shaped_tables + 256 * t.voice;
        const uint8_t* samples = &chunk_buffer[0][0] + t.offset;
        uint32_t step = static_cast<uint32_t>(t.step_whole) << 16 | t.step_fraction;
        uint32_t at = t.fraction;
        for (int i = 0; i < BLOCK_SAMPLES; ++i, at += step) {
            uint32_t entry = table[samples[at >> 16]];
            shaped_sums[i] = v == 0 && !add ? entry : shaped_sums[i] + entry;
        }
    }
}

// 16-bit stereo output: each sum's channels into the half, left then right.
inline void shaped_convert_16_stereo(int16_t* out)
{
    for (int i = 0; i < BLOCK_SAMPLES; ++i) {
        out[2 * i] = shaped_sum_left(shaped_sums[i]);
        out[2 * i + 1] = shaped_sum_right(shaped_sums[i]);
    }
}

inline void shaped_convert_16_mono(int16_t* out)
{
    for (int i = 0; i < BLOCK_SAMPLES; ++i)
        out[i] = shaped_sum_left(shaped_sums[i]);
}

inline void shaped_convert_8_stereo(uint8_t* half)
{
    for (int i = 0; i < BLOCK_SAMPLES; ++i) {
        half[2 * i] = clip_table[shaped_sum_left(shaped_sums[i])];
        half[2 * i + 1] = clip_table[shaped_sum_right(shaped_sums[i])];
    }
}

inline void shaped_convert_8_mono(uint8_t* half)
{
    for (int i = 0; i < BLOCK_SAMPLES; ++i)
        half[i] = clip_table[shaped_sum_left(shaped_sums[i])];
}

inline void shaped_table_fill(uint32_t* table, int gain_left, int gain_right, int shift)
{
    for (int b = 0; b < 256; ++b) {
        int32_t s = static_cast<int8_t>(b);
        // Right shifts of negative numbers round down (as g++ does them).
        int32_t left = (s * gain_left) >> shift;
        int32_t right = (s * gain_right) >> shift;
        table[b] = (static_cast<uint32_t>(right) << 16) + static_cast<uint32_t>(left);
    }
}

inline void shaped_pass_out(const shaped_take* takes, int count, int16_t* out)
{
    shaped_pass_sum(takes, count, 1);
    shaped_convert_16_stereo(out);
}

inline int shaped_gather(shaped_take* takes, uint16_t* passes)
{
    int taken = 0;
    uint16_t used = 0;
    for (int k = 0; k < VOICE_COUNT; ++k) {
        if (voice_active[k] == 0)
            continue;
        const voice_rec* voice = &voice_table[k];
        uint16_t reached = shaped_reached(voice->step, voice->fraction);
        uint16_t bytes = shaped_fetch_bytes(reached);
        if (taken == SHAPED_PASS_VOICES || used + bytes > SHAPED_FETCH_AREA) {
            shaped_pass_sum(takes, taken, *passes);
            ++*passes;
            taken = 0;
            used = 0;
        }
        shaped_take* take = &takes[taken++];
        take->offset = used;
        take->fraction = voice->fraction;
        take->step_whole = static_cast<uint16_t>(voice->step >> 16);
        take->step_fraction = static_cast<uint16_t>(voice->step);
        take->voice = static_cast<uint16_t>(k);
        shaped_voice_fetch(k, used, reached);
        used = static_cast<uint16_t>(used + bytes);
    }
    return taken;
}

#endif

#endif
