// The mixing cycle for voices with settings of their own (volume, pan, a rate
// other than the output's) and for stereo output.  The plain cycle
// (cycle.cpp) takes every other block.
//
// Each playing voice in turn: the samples its 256 steps reach are moved into
// the fetch buffer (more or fewer than 256: as many as the step needs), then
// each output frame adds the sample at the floor of the voice's position
// times the channel's gain into the frame's sums.  Last the sums are
// converted into the half:
//   16-bit: floor(sum / 2)            (a sum of s * gain, gain 0 to 64)
//   8-bit:  clip(floor(sum / 64)) + 128
// so that gain 64 gives exactly what the plain cycle gives: s * 32 and
// clip(s) + 128.  Eight voices reach -65536 to 65024: the sums are 32-bit,
// and in 16-bit output floor(sum / 2) fits without clipping.
#include <string.h>

#include "mixlib/card/card.h"
#include "mixlib/mixer/cycle.h"
#include "mixlib/mixer/shaped.h"
#include "mixlib/storage/xms.h"

namespace {

// The most samples one block of a voice reaches: 255 steps of at most 4.0
// from a fraction below 1, and the sample reached; plus the spare byte of an
// odd-length move.
constexpr int FETCH_SAMPLES = 4 * (BLOCK_SAMPLES - 1) + 1 + 1;
static_assert(FETCH_SAMPLES + 1 <= static_cast<int>(sizeof chunk_buffer),
              "the fetch buffer lies in the chunks");

int32_t sum_left[BLOCK_SAMPLES];
int32_t sum_right[BLOCK_SAMPLES];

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

// One voice's block into the sums (stored, for the first voice of the
// block, added for the others), and its position moved on by 256 steps.
void shaped_voice(voice_rec* voice, int first, int stereo, uint8_t* buffer, far_addr address)
{
    uint32_t step = voice->step;
    uint32_t fraction = voice->fraction;
    int32_t reached = static_cast<int32_t>((fraction + (BLOCK_SAMPLES - 1) * step) >> 16) + 1;
    shaped_fetch(voice, buffer, address, reached);

    const int8_t* samples = reinterpret_cast<const int8_t*>(buffer);
    // A mono output ignores the pan.
    int32_t gain_left = stereo ? voice->gain_left : voice->volume;
    int32_t gain_right = voice->gain_right;
    // One loop per case, so that the inner step has no branch: the sample at
    // the position's floor, times each channel's gain, stored or added.
    uint32_t at = fraction;
    int32_t* left = sum_left;
    int32_t* right = sum_right;
    if (stereo && first) {
        for (int i = 0; i < BLOCK_SAMPLES; ++i, at += step) {
            int32_t s = samples[at >> 16];
            left[i] = s * gain_left;
            right[i] = s * gain_right;
        }
    } else if (stereo) {
        for (int i = 0; i < BLOCK_SAMPLES; ++i, at += step) {
            int32_t s = samples[at >> 16];
            left[i] += s * gain_left;
            right[i] += s * gain_right;
        }
    } else if (first) {
        for (int i = 0; i < BLOCK_SAMPLES; ++i, at += step)
            left[i] = samples[at >> 16] * gain_left;
    } else {
        for (int i = 0; i < BLOCK_SAMPLES; ++i, at += step)
            left[i] += samples[at >> 16] * gain_left;
    }

    // The next block starts 256 steps on; a loop wraps at the same fraction.
    uint32_t moved = fraction + BLOCK_SAMPLES * step;
    int32_t position = voice->position + static_cast<int32_t>(moved >> 16);
    int32_t length = voice->sound->length;
    if (voice->loop && position >= length)
        position %= length;
    voice->position = position;
    voice->fraction = static_cast<uint16_t>(moved & 0xFFFF);
}

int16_t sum_16(int32_t sum) { return static_cast<int16_t>(sum >> 1); }
uint8_t sum_8(int32_t sum) { return clip_table[sum >> 6]; }

}  // namespace

void shaped_mix_all()
{
    uint8_t* buffer = chunk_buffer[0];
    far_addr address = seam_far_address(chunk_buffer);
    int stereo = output_stereo;
    int first = 1;
    for (int index = 0; index < VOICE_COUNT; ++index) {
        if (voice_active[index] != 0) {
            shaped_voice(&voice_table[index], first, stereo, buffer, address);
            first = 0;
        }
    }
    if (first) {
        memset(sum_left, 0, sizeof sum_left);
        memset(sum_right, 0, sizeof sum_right);
    }

    uint8_t* half = half_buffer[current_half];
    if (card_16bit) {
        int16_t* out = reinterpret_cast<int16_t*>(half);
        for (int i = 0; i < BLOCK_SAMPLES; ++i) {
            if (stereo) {
                out[2 * i] = sum_16(sum_left[i]);
                out[2 * i + 1] = sum_16(sum_right[i]);
            } else {
                out[i] = sum_16(sum_left[i]);
            }
        }
    } else {
        for (int i = 0; i < BLOCK_SAMPLES; ++i) {
            if (stereo) {
                half[2 * i] = sum_8(sum_left[i]);
                half[2 * i + 1] = sum_8(sum_right[i]);
            } else {
                half[i] = sum_8(sum_left[i]);
            }
        }
    }
}
