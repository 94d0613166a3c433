// MODBENCH [N]: the cost of one mixing cycle on DOS with a module playing:
// a 4-channel module (two voices a channel) and four effect voices with
// settings of their own, in 16-bit stereo, the player's ticks counted (the
// mixer calls the player before each block); beside it the same twelve
// voices' cycle with eight shaped voices and no music.
//
// The module is written by the program: one pattern whose every row strikes
// a note on each channel with vibrato or a volume slide, so that every tick
// changes every channel (each block with a tick in it splits all four).
// Run as MIXBENCH is (tools/run-benchmarks.sh): under DOSBox with fixed
// cycles N, which turns the time per cycle into emulated instructions.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/bench_cycle.h"
#include "mixlib/mod/mod.h"
#include "bench/bench_dos.h"
#include "platform/dos/dos_internal.h"
#include "tests/support/bios_ticks.h"

namespace {

constexpr uint32_t RUN_TICKS = 18;
constexpr int MUSIC_CHANNELS = 4;
constexpr int EFFECTS = 4;
constexpr int VOICES = 2 * MUSIC_CHANNELS + EFFECTS;
constexpr uint16_t SAMPLE_BYTES = 4000;
constexpr uint16_t PATTERN_BYTES = 64 * 4 * MUSIC_CHANNELS;
constexpr uint32_t MODULE_BYTES = 1084 + PATTERN_BYTES + 4u * SAMPLE_BYTES;

sound_rec sound;
sound_rec image;
mod_song song;
uint32_t per_ms;

void report(const char* what, uint32_t runs)
{
    uint64_t den = uint64_t{TIMER_HZ} * runs;
    uint64_t instructions =
        (RUN_TICKS * uint64_t{CLOCKS_PER_TICK} * 1000u * per_ms + den / 2) / den;
    printf("%-30s %6lu runs %7lu instructions\n", what, static_cast<unsigned long>(runs),
           static_cast<unsigned long>(instructions));
}

void put_bytes(uint32_t at, const uint8_t* bytes, uint16_t n)
{
    xms_move_rec rec = {static_cast<uint32_t>((n + 1) & ~1), 0, seam_far_address(bytes),
                        image.xms_handle, at};
    xms_move(&rec);
}

// The module into extended memory: header, one pattern, four looped samples,
// written through the benchmark's halves (not in use yet), which leaves the
// heap to the tables.
int make_module()
{
    uint8_t* piece = bench_halves();
    constexpr uint16_t PIECE = 1084;
    image.xms_start = 0;
    image.length = MODULE_BYTES;
    if (!xms_alloc(&image.xms_handle, static_cast<uint16_t>((MODULE_BYTES + 1024) / 1024)))
        return 0;
    memset(piece, 0, PIECE);
    for (int s = 0; s < 4; ++s) {
        uint8_t* h = piece + 20 + 30 * s;
        h[22] = SAMPLE_BYTES / 2 >> 8;
        h[23] = SAMPLE_BYTES / 2 & 255;
        h[25] = 64;
        h[26] = 0;
        h[27] = 100;  // loop from word 100 to the end
        h[28] = (SAMPLE_BYTES / 2 - 100) >> 8;
        h[29] = (SAMPLE_BYTES / 2 - 100) & 255;
    }
    piece[950] = 1;
    piece[951] = 127;
    memcpy(piece + 1080, "M.K.", 4);
    put_bytes(0, piece, PIECE);
    static const uint16_t periods[] = {428, 381, 339, 285, 254, 214, 320, 240};
    for (int quarter = 0; quarter < 4; ++quarter) {
        for (int i = 0; i < 256; ++i) {
            int row = quarter * 16 + i / 16, ch = (i / 4) % 4;
            uint8_t* c = piece + i;
            if (i % 4 == 0) {
                uint16_t p = periods[(row + ch) % 8];
                c[0] = static_cast<uint8_t>(p >> 8);
                c[1] = static_cast<uint8_t>(p & 255);
                c[2] = static_cast<uint8_t>((ch + 1) << 4 | (row % 2 ? 0xA : 0x4));
                c[3] = row % 2 ? 0x01 : 0x46;
            }
        }
        put_bytes(1084 + 256u * quarter, piece, 256);
    }
    uint32_t x = 777;
    for (int s = 0; s < 4; ++s) {
        for (uint16_t done = 0; done < SAMPLE_BYTES; done += 1000) {
            for (int i = 0; i < 1000; ++i) {
                x = x * 1103515245u + 12345u;
                piece[i] = static_cast<uint8_t>(static_cast<int>((x >> 16) % 161) - 80);
            }
            put_bytes(1084 + PATTERN_BYTES + static_cast<uint32_t>(s) * SAMPLE_BYTES + done, piece,
                      1000);
        }
    }
    return mod_parse(&song, &image);
}

template <bool music>
uint32_t run_cycles()
{
    uint32_t runs = 0;
    uint32_t start = tick_edge();
    while (bios_ticks() - start < RUN_TICKS) {
        bench_cycle();
        ++runs;
        // The song plays on from its start when it ends.
        if (music && mod_ended())
            mod_play(&song, 0, 1);
    }
    return runs;
}

}  // namespace

int main()
{
    per_ms = bench_cycles_setting();
    if (!xms_open() || !bench_make_sound(&sound) || !make_module()) {
        printf("ERROR:  no XMS driver or memory, or the module is not one\n");
        return 1;
    }
    if (!bench_output(1, 1) || !bench_voice_limit(VOICES)) {
        printf("ERROR:  no memory for %d voices' tables\n", VOICES);
        return 1;
    }
    printf("module cycle, %lu emulated instructions per ms, %lu ticks per case\n",
           static_cast<unsigned long>(per_ms), static_cast<unsigned long>(RUN_TICKS));
    // Eight shaped voices, no music: the baseline at the same voice count.
    bench_voices_shaped(&sound, 8);
    report("16-bit stereo 12/8 shaped", run_cycles<false>());

    voices_reset(VOICES);
    mod_play(&song, 0, 1);
    for (int e = 0; e < EFFECTS; ++e) {
        voice_play(&sound, static_cast<int16_t>(100 + e), 1, static_cast<uint16_t>(40 + 6 * e),
                   static_cast<int16_t>(-48 + 32 * e), static_cast<uint16_t>(11025 + 3000 * e));
    }
    report("16-bit stereo module 4+4", run_cycles<true>());
    mod_stop();
    xms_release(&image.xms_handle);
    xms_release(&sound.xms_handle);
    return 0;
}
