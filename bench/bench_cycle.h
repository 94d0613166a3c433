// The mixing cycle's work without the card, for the benchmarks on the host
// and on DOS: the same sound, the same voices and the same steps on both.
//
// The card is not opened and no interrupt runs: the output mode flag is set
// by hand, the halves are a static buffer of the program, and one "cycle" is
// what mixer_isr does between counting the interrupt and acknowledging it in
// auto-initialised output (retire, fetch with the XMS moves, mix and convert,
// switch halves).  The DSP acknowledge and the two EOIs, a handful of port
// accesses, are left out.
#ifndef BENCH_BENCH_CYCLE_H
#define BENCH_BENCH_CYCLE_H

#include <stdint.h>
#include <string.h>

#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/mixer/shaped_tables.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

// One second at 22050 Hz: a looping voice takes one move per cycle, except
// on the cycle where it wraps (one in 86).
constexpr int32_t BENCH_SOUND_LENGTH = 22050;

// The double buffer of the benchmark, big enough for 16-bit stereo halves.
inline uint8_t* bench_halves()
{
    static uint8_t halves[8 * BLOCK_SAMPLES];
    return halves;
}

// Puts a noise-like sound (amplitude 100, so eight voices clip in 8-bit
// output as real mixes do) into a block of its own, the way the loader lays
// it out: length rounded up to whole kilobytes, an even-length last move.
// 1 on success.
inline int bench_make_sound(sound_rec* sound)
{
    sound->xms_start = 0;
    sound->length = BENCH_SOUND_LENGTH;
    if (!xms_alloc(&sound->xms_handle, static_cast<uint16_t>((BENCH_SOUND_LENGTH + 1023) / 1024)))
        return 0;
    uint8_t* piece = static_cast<uint8_t*>(seam_malloc(2048));
    if (piece == nullptr)
        return 0;
    uint32_t x = 12345;
    xms_move_rec rec;
    for (int32_t done = 0; done < BENCH_SOUND_LENGTH; done += 2048) {
        int32_t n = BENCH_SOUND_LENGTH - done < 2048 ? BENCH_SOUND_LENGTH - done : 2048;
        for (int32_t i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            piece[i] = static_cast<uint8_t>(static_cast<int>((x >> 16) % 201) - 100);
        }
        rec.length = static_cast<uint32_t>((n + 1) & ~1);
        rec.source_handle = 0;
        rec.source_offset = seam_far_address(piece);
        rec.dest_handle = sound->xms_handle;
        rec.dest_offset = static_cast<uint32_t>(done);
        xms_move(&rec);
    }
    seam_free(piece);
    return 1;
}

// Output in 16-bit (sixteen 1) or 8-bit samples, in stereo or mono; the clip
// table is built once per program for 8-bit output.  1 on success.
inline int bench_output(int sixteen, int stereo = 0)
{
    card_16bit = static_cast<int16_t>(sixteen);
    card_autoinit = 1;
    output_stereo = static_cast<int16_t>(stereo);
    if (stereo && !shaped_tables_get())
        return 0;
    uint8_t* halves = bench_halves();
    half_buffer[0] = halves;
    half_buffer[1] = halves + (sixteen ? 2 : 1) * (stereo ? 2 : 1) * BLOCK_SAMPLES;
    half_select(0);
    if (!sixteen && clip_table == nullptr)
        clip_table_build();
    return sixteen || clip_table != nullptr;
}

// Frees every voice, then starts `voices` looping voices on the sound, each
// at its own place so that they wrap on different cycles.
inline void bench_voices(sound_rec* sound, int voices)
{
    voices_reset(voice_limit);
    for (int v = 0; v < voices; ++v) {
        voice_start(sound, static_cast<int16_t>(v), 1);
        voice_table[v].position = v * 2749 % sound->length;
    }
}

// As bench_voices, each voice with its own volume, pan and a rate other
// than the output's (from 16 kHz to 27.5 kHz: fewer and more samples than
// 256 a block): the full-featured case.
inline void bench_voices_shaped(sound_rec* sound, int voices)
{
    voices_reset(voice_limit);
    for (int v = 0; v < voices; ++v) {
        int k = v % 8;  // voices 8 to 15 as 0 to 7, a little faster
        voice_play(sound, static_cast<int16_t>(v), 1, static_cast<uint16_t>(36 + 4 * k),
                   static_cast<int16_t>(-56 + 16 * k),
                   static_cast<uint16_t>(16000 + 1650 * k + 825 * (v / 8)));
        voice_table[v].position = v * 2749 % sound->length;
    }
}

// count voices in use (8 or 16), with the tables they need: 1 on success.
inline int bench_voice_limit(int count)
{
    voices_reset(count);
    shaped_tables_renew();
    return count <= VOICE_PLAIN_MAX && !output_stereo ? 1 : shaped_tables_get();
}

// One cycle's work.
// Inlined where it is used, as a game would call the cycle from one place.
__attribute__((always_inline)) inline void bench_cycle()
{
    voices_retire();
    voices_mix_all();
    half_select(static_cast<uint16_t>(1 - current_half));
}

#endif
