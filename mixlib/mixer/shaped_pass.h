// The interface of the shaped cycle's assembly (platform/dos/shaped_pass.S,
// shaped_convert.S, shaped_fill.S): the passes that add up to four voices'
// 256 frames into the sums, the gathering of the playing voices into them,
// and the conversions of the sums into a half.  Frame i takes, of each
// voice, the sample at the floor of fraction + i * step (16.16) from its
// samples in the fetch area, looks it up in the voice's table
// (shaped_tables.h: its contribution to both channels, packed) and adds it
// to the frame's sum, which the pass stores, adds to, or adds to and writes
// into a 16-bit stereo half (shaped_convert_16_stereo) for the block's last
// voices.
//
// DOS runs the assembly; the host runs compiled functions of the same names
// and work (shaped_pass_host.cpp).  tests/dos_mixcheck shows that both
// write the same halves.  The records the assembly reads are pinned below.
#ifndef MIXLIB_MIXER_SHAPED_PASS_H
#define MIXLIB_MIXER_SHAPED_PASS_H

#include <stddef.h>
#include <stdint.h>

#include "mixlib/mixer/buffers.h"
#include "mixlib/mixer/voice.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"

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
// Every playing voice's table brought up to date (shaped_table_update), its
// samples fetched (fetch_stepped, fetch.h) and the voice taken into takes,
// as many as a pass takes and the fetch area holds; each time they are full
// the pass runs (stored by the block's first, added by the others) and
// *passes counts it.  The takes of the last ones are left for the caller:
// their number is returned.  The usual voice (its block before its end: no
// loop taken, not ending) is fetched by the assembly itself.
int shaped_gather(shaped_take* takes, uint16_t* passes);
}

#if MIXLIB_DOS_TARGET

static_assert(BLOCK_SAMPLES == 256 && VOICE_MAX == 16,
              "platform/dos/shaped_pass.S is written for 256 frames and 16 voices at most");
// Read by platform/dos/shaped_pass.S at these places (the move record's
// places are pinned in xms.h).
static_assert(sizeof(voice_rec) == 40 && offsetof(voice_rec, sound) == 0 &&
                  offsetof(voice_rec, table_key) == 6 && offsetof(voice_rec, position) == 8 &&
                  offsetof(voice_rec, end) == 12 && offsetof(voice_rec, step) == 24 &&
                  offsetof(voice_rec, fraction) == 28,
              "the voice record as platform/dos/shaped_pass.S reads it");
static_assert(offsetof(sound_rec, xms_handle) == 0 && offsetof(sound_rec, xms_start) == 4,
              "the sound record as platform/dos/shaped_pass.S reads it");
static_assert(SHAPED_FETCH_AREA == 2064 && sizeof(far_addr) == 4 && sizeof(sound_rec*) == 4,
              "platform/dos/shaped_pass.S");

#endif

#endif
