// The mixing cycle for voices with settings of their own (volume, pan, a rate
// other than the output's) and for stereo output.  The plain cycle
// (cycle.cpp) takes every other block.
//
// The playing voices in turn: the samples each one's 256 steps reach are
// moved into the fetch area (more or fewer than 256: as many as the step
// needs), one voice behind the other, and up to four at a time the pass
// (shaped_pass.h) adds, for each output frame, every voice's contribution of
// the sample at the floor of its position into the frame's sum.  A voice's
// contribution of sample s to a channel of gain g (0 to 64):
//   16-bit output: floor(s * g / 2)      8-bit output: floor(s * g / 64)
// so that gain 64 gives exactly what the plain cycle adds, s * 32 and s.  The
// contributions come from a table per voice (both channels packed in 32 bits),
// built here when the voice's gains change.  Last the sums are converted into
// the half: 16-bit as they are (eight voices reach -32768 to 32512), 8-bit
// through the clip table; in 16-bit stereo the last pass of a block of five
// voices or more writes the half itself.
#include <string.h>

#include "mixlib/card/card.h"
#include "mixlib/mixer/buffers.h"
#include "mixlib/mixer/fetch.h"
#include "mixlib/mixer/shaped.h"
#include "mixlib/mixer/shaped_pass.h"
#include "mixlib/storage/xms.h"

uint32_t* shaped_tables;
uint8_t* shaped_tables_block;
uint32_t* shaped_sums;
uint16_t shaped_keys[VOICE_COUNT];

// Voice k's samples for the block (reached of them) into the fetch area at
// offset, its table brought up to date and its position moved on by the
// block's 256 steps (a loop wraps at the same fraction).
void shaped_voice_fetch(int k, uint16_t offset, uint16_t reached)
{
    voice_rec* voice = &voice_table[k];
    // A mono output ignores the pan: one channel, at the volume.
    uint16_t gain_left = output_stereo ? voice->gain_left : voice->volume;
    uint16_t gain_right = output_stereo ? voice->gain_right : 0;
    uint16_t key = static_cast<uint16_t>(shaped_key_size() | gain_right << 7 | gain_left);
    if (shaped_keys[k] != key) {
        shaped_table_fill(shaped_tables + 256 * k, gain_left, gain_right, card_16bit ? 1 : 6);
        shaped_keys[k] = key;
    }
    fetch_span(voice, chunk_buffer[0] + offset, fetch_area + offset, reached);
    uint32_t moved = voice->fraction + (voice->step << 8);
    fetch_advance(voice, static_cast<int32_t>(moved >> 16));
    voice->fraction = static_cast<uint16_t>(moved);
}

// The playing voices gathered up to four a pass, the last ones left to run
// here: the block's first pass stores the sums, the others add to them, and
// in 16-bit stereo the last one also writes the half.
void shaped_mix_all()
{
    uint8_t* half = half_buffer[current_half];
    int16_t* out = reinterpret_cast<int16_t*>(half);
    int stereo = output_stereo;
    int sixteen = card_16bit;
    fetch_area = seam_far_address(chunk_buffer);
    shaped_take takes[SHAPED_PASS_VOICES];
    uint16_t passes = 0;
    int taken = shaped_gather(takes, &passes);
    if (taken == 0) {
        memset(shaped_sums, 0, BLOCK_SAMPLES * sizeof(uint32_t));
    } else if (passes != 0 && sixteen && stereo) {
        shaped_pass_out(takes, taken, out);
        return;
    } else {
        shaped_pass_sum(takes, taken, passes);
    }

    if (sixteen) {
        if (stereo)
            shaped_convert_16_stereo(out);
        else
            shaped_convert_16_mono(out);
    } else if (stereo) {
        shaped_convert_8_stereo(half);
    } else {
        shaped_convert_8_mono(half);
    }
}

int shaped_tables_get()
{
    if (shaped_tables_block != nullptr)
        return 1;
    constexpr uint16_t TABLE_BYTES = VOICE_COUNT * 256 * sizeof(uint32_t);
    constexpr uint16_t SUM_BYTES = BLOCK_SAMPLES * sizeof(uint32_t);
    // 32-bit entries on 32-bit boundaries, which a 386 reads in one access.
    constexpr uint16_t ALIGN = 4;
    shaped_tables_block = static_cast<uint8_t*>(seam_malloc(TABLE_BYTES + SUM_BYTES + ALIGN - 1));
    if (shaped_tables_block == nullptr)
        return 0;
    uintptr_t at = reinterpret_cast<uintptr_t>(shaped_tables_block);
    at = (at + ALIGN - 1) & ~static_cast<uintptr_t>(ALIGN - 1);
    shaped_tables = reinterpret_cast<uint32_t*>(at);
    shaped_sums = shaped_tables + VOICE_COUNT * 256;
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
    shaped_sums = nullptr;
}
