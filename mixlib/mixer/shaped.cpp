// The mixing cycle for voices with settings of their own (volume, pan, a rate
// other than the output's) and for stereo output.  The plain cycle
// (cycle.cpp) takes every other block.
//
// Each playing voice in turn: the samples its 256 steps reach are moved into
// the fetch buffer (more or fewer than 256: as many as the step needs), then
// the pass (shaped_pass.h) adds, for each output frame, the voice's
// contribution of the sample at the floor of its position into the frame's
// sum.  A voice's contribution of sample s to a channel of gain g (0 to 64):
//   16-bit output: floor(s * g / 2)      8-bit output: floor(s * g / 64)
// so that gain 64 gives exactly what the plain cycle adds, s * 32 and s.  The
// contributions come from a table per voice (both channels packed in 32 bits),
// built here when the voice's gains change.  Last the sums are converted into
// the half: 16-bit as they are (eight voices reach -32768 to 32512), 8-bit
// through the clip table.
#include <string.h>

#include "mixlib/card/card.h"
#include "mixlib/mixer/cycle.h"
#include "mixlib/mixer/shaped.h"
#include "mixlib/mixer/shaped_pass.h"
#include "mixlib/storage/xms.h"

uint32_t* shaped_tables;
uint32_t shaped_table_index;
uint8_t* shaped_tables_block;
uint32_t shaped_sums[BLOCK_SAMPLES];

namespace {

// The most samples one block of a voice reaches: 255 steps of at most 4.0
// from a fraction below 1, and the sample reached; plus the spare byte of an
// odd-length move.
// Two such buffers (a pair of voices) lie in the chunks.
constexpr int FETCH_SAMPLES = 4 * (BLOCK_SAMPLES - 1) + 1 + 1;
constexpr int FETCH_STRIDE = 1024;
static_assert(FETCH_SAMPLES <= FETCH_STRIDE &&
                  FETCH_STRIDE + FETCH_SAMPLES <= static_cast<int>(sizeof chunk_buffer),
              "the fetch buffers lie in the chunks");

// What each voice's table was built for (0: nothing yet): the gains and the
// output size.
uint16_t shaped_keys[VOICE_COUNT];

xms_move_rec shaped_move;

// Moves count samples of the voice from position on into buffer: a looping
// voice goes on from the sound's start at its end (as often as a short sound
// needs), a one-shot takes what is left and the rest is zeroed.
void shaped_fetch(const voice_rec* voice, uint8_t* buffer, far_addr address, int32_t count)
{
    const sound_rec* sound = voice->sound;
    int32_t position = voice->position;
    int32_t length = sound->length;
    int32_t wanted = count;
    if (!voice->loop && count > length - position)
        count = length - position;
    shaped_move.source_handle = sound->xms_handle;
    uint32_t at = 0;
    while (count > 0) {
        int32_t left = length - position;
        int32_t m = count < left ? count : left;
        // Even lengths only: the extra byte lands behind the wanted samples,
        // where the next move or the zeroing overwrites it.
        shaped_move.length = static_cast<uint32_t>((m + 1) & ~1);
        shaped_move.source_offset = static_cast<uint32_t>(sound->xms_start + position);
        shaped_move.dest_offset = address + at;
        xms_move(&shaped_move);
        position += m;
        if (position == length)
            position = 0;
        at += static_cast<uint32_t>(m);
        count -= m;
    }
    if (static_cast<int32_t>(at) < wanted)
        memset(buffer + at, 0, static_cast<size_t>(wanted - static_cast<int32_t>(at)));
}

// Voice k's table for the gains (0 to 64) and the output size, unless it
// holds them already.
void shaped_table(int k, uint16_t gain_left, uint16_t gain_right, int sixteen)
{
    uint16_t key = static_cast<uint16_t>(0x8000 | sixteen << 14 | gain_right << 7 | gain_left);
    if (shaped_keys[k] == key)
        return;
    int shift = sixteen ? 1 : 6;
    uint32_t* table = shaped_tables + 256 * k;
    for (int b = 0; b < 256; ++b) {
        int32_t s = static_cast<int8_t>(b);
        // Right shifts of negative numbers round down (as g++ does them).
        int32_t left = (s * gain_left) >> shift;
        int32_t right = (s * gain_right) >> shift;
        table[b] = (static_cast<uint32_t>(right) << 16) + static_cast<uint32_t>(left);
    }
    shaped_keys[k] = key;
}

// Voice k's samples for the block into buffer and its table up to date.
void shaped_prepare(int k, int stereo, uint8_t* buffer, far_addr address)
{
    voice_rec* voice = &voice_table[k];
    uint32_t step = voice->step;
    int32_t reached =
        static_cast<int32_t>((voice->fraction + (BLOCK_SAMPLES - 1) * step) >> 16) + 1;
    shaped_fetch(voice, buffer, address, reached);
    // A mono output ignores the pan: one channel, at the volume.
    if (stereo)
        shaped_table(k, voice->gain_left, voice->gain_right, card_16bit);
    else
        shaped_table(k, voice->volume, 0, card_16bit);
}

// Voice k's position moved on by the block's 256 steps; a loop wraps at the
// same fraction.
void shaped_advance(int k)
{
    voice_rec* voice = &voice_table[k];
    uint32_t moved = voice->fraction + BLOCK_SAMPLES * voice->step;
    int32_t position = voice->position + static_cast<int32_t>(moved >> 16);
    int32_t length = voice->sound->length;
    if (voice->loop && position >= length)
        position %= length;
    voice->position = position;
    voice->fraction = static_cast<uint16_t>(moved & 0xFFFF);
}

}  // namespace

// The playing voices two at a time (the pass sums a pair before it adds
// into the sums), the last one alone when their number is odd.
void shaped_mix_all()
{
    uint8_t* buffer_a = chunk_buffer[0];
    uint8_t* buffer_b = buffer_a + FETCH_STRIDE;
    far_addr address_a = seam_far_address(chunk_buffer);
    far_addr address_b = address_a + FETCH_STRIDE;
    int stereo = output_stereo;
    int playing[VOICE_COUNT];
    int n = 0;
    for (int k = 0; k < VOICE_COUNT; ++k) {
        if (voice_active[k] != 0)
            playing[n++] = k;
    }
    for (int i = 0; i + 1 < n; i += 2) {
        const voice_rec* a = &voice_table[playing[i]];
        const voice_rec* b = &voice_table[playing[i + 1]];
        shaped_prepare(playing[i], stereo, buffer_a, address_a);
        shaped_prepare(playing[i + 1], stereo, buffer_b, address_b);
        if (i == 0)
            shaped_pass_pair_store(buffer_a, a->fraction, a->step, playing[i], buffer_b,
                                   b->fraction, b->step, playing[i + 1]);
        else
            shaped_pass_pair_add(buffer_a, a->fraction, a->step, playing[i], buffer_b, b->fraction,
                                 b->step, playing[i + 1]);
        shaped_advance(playing[i]);
        shaped_advance(playing[i + 1]);
    }
    if (n % 2 != 0) {
        int k = playing[n - 1];
        const voice_rec* a = &voice_table[k];
        shaped_prepare(k, stereo, buffer_a, address_a);
        if (n == 1)
            shaped_pass_store(buffer_a, a->fraction, a->step, k);
        else
            shaped_pass_add(buffer_a, a->fraction, a->step, k);
        shaped_advance(k);
    }
    if (n == 0)
        memset(shaped_sums, 0, sizeof shaped_sums);

    uint8_t* half = half_buffer[current_half];
    if (card_16bit) {
        int16_t* out = reinterpret_cast<int16_t*>(half);
        if (stereo) {
            shaped_convert_16_stereo(out);
        } else {
            for (int i = 0; i < BLOCK_SAMPLES; ++i)
                out[i] = shaped_sum_left(shaped_sums[i]);
        }
    } else {
        if (stereo) {
            for (int i = 0; i < BLOCK_SAMPLES; ++i) {
                half[2 * i] = clip_table[shaped_sum_left(shaped_sums[i])];
                half[2 * i + 1] = clip_table[shaped_sum_right(shaped_sums[i])];
            }
        } else {
            for (int i = 0; i < BLOCK_SAMPLES; ++i)
                half[i] = clip_table[shaped_sum_left(shaped_sums[i])];
        }
    }
}

int shaped_tables_get()
{
    if (shaped_tables_block != nullptr)
        return 1;
    constexpr uint16_t TABLE_BYTES = VOICE_COUNT * 256 * sizeof(uint32_t);
    constexpr uint16_t ALIGN = 1024;
    shaped_tables_block = static_cast<uint8_t*>(seam_malloc(TABLE_BYTES + ALIGN - 1));
    if (shaped_tables_block == nullptr)
        return 0;
    uintptr_t at = reinterpret_cast<uintptr_t>(shaped_tables_block);
    at = (at + ALIGN - 1) & ~static_cast<uintptr_t>(ALIGN - 1);
    shaped_tables = reinterpret_cast<uint32_t*>(at);
    shaped_table_index = static_cast<uint32_t>(at / 4);
    for (uint16_t& key : shaped_keys)
        key = 0;
    return 1;
}

void shaped_tables_release()
{
    if (shaped_tables_block != nullptr)
        seam_free(shaped_tables_block);
    shaped_tables_block = nullptr;
    shaped_tables = nullptr;
}
