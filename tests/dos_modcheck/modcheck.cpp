// MODCHK: the halves the mixing cycle writes while a module plays (the
// player's channels on the mixer, ticks inside blocks) with effect voices
// beside it, as checksums; built for DOS and for the host from this one
// source.  The DOS build runs in DOSBox (its own code for the cycle, DOSBox's
// XMS driver) and must print exactly what the host build printed at build
// time (the host's code against the emulated PC).
//
// As MIXCHK, no card is opened: the output mode is set by hand and one cycle
// is what mixer_isr does between counting the interrupt and acknowledging it.
// The module, written here: four channels, two patterns of notes with
// vibrato, volume slides, tone portamento, arpeggio, sample offsets,
// retriggers, note cuts and delays, samples taken over without a note, and
// tempo and speed changes up to tempo 250 (two ticks in some blocks).  Ten
// voices: the music's eight and two effects with settings of their own,
// started at block 20.  In each output mode (16-bit stereo and mono, 8-bit
// stereo and mono):
//   music BITS CH BLOCK HASH ORDER ROW   every 100th block, the djb2 hash of
//                                        the halves since the last line and
//                                        the position
//   end BITS CH BLOCKS HASH              the block the song ended at
// Exit status 0, or 1 when there is no XMS driver or memory.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/mixer/shaped_tables.h"
#include "mixlib/mod/mod.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

#if !MIXLIB_DOS_TARGET
#include "platform/host/emu.h"
#endif

namespace {

constexpr int VOICES = 10;
constexpr uint16_t SAMPLE_BYTES = 3000;
constexpr uint16_t HEADER_BYTES = 1084;
constexpr uint16_t PATTERN_BYTES = 1024;
constexpr int PATTERNS = 2;
constexpr uint32_t MODULE_BYTES = HEADER_BYTES + PATTERNS * PATTERN_BYTES + 4u * SAMPLE_BYTES;
constexpr int MAX_BLOCKS = 3000;

struct cell {
    uint8_t pattern, row, channel, sample;
    uint16_t period;
    uint8_t effect, param;
};

// Speed and tempo on the first row; then every effect of a tick's kind.
const cell cells[] = {
    {0, 0, 0, 1, 428, 0x4, 0x48},  {0, 0, 1, 2, 285, 0x0, 0x37},  {0, 0, 2, 1, 214, 0xA, 0x02},
    {0, 0, 3, 4, 428, 0xF, 0x7D},  {0, 4, 0, 0, 0, 0x4, 0x00},    {0, 4, 3, 4, 190, 0x9, 0x02},
    {0, 8, 0, 3, 0, 0x0, 0x00},    {0, 8, 1, 2, 240, 0x3, 0x08},  {0, 8, 2, 0, 0, 0xA, 0x30},
    {0, 12, 3, 4, 428, 0xE, 0x93}, {0, 16, 0, 1, 320, 0xE, 0xD3}, {0, 16, 1, 0, 0, 0xE, 0x12},
    {0, 20, 2, 1, 160, 0xE, 0xC4}, {0, 24, 3, 2, 254, 0xF, 0x03}, {0, 28, 0, 0, 0, 0xF, 0xFA},
    {0, 28, 1, 2, 285, 0x7, 0x46}, {0, 36, 2, 4, 381, 0x0, 0x00}, {0, 40, 3, 1, 428, 0xC, 0x20},
    {0, 44, 0, 0, 0, 0xF, 0x06},   {0, 44, 1, 3, 0, 0x0, 0x00},   {0, 48, 0, 0, 0, 0xD, 0x00},
    {1, 0, 0, 2, 226, 0x1, 0x03},  {1, 0, 1, 4, 302, 0x2, 0x02},  {1, 0, 2, 1, 339, 0x6, 0x04},
    {1, 0, 3, 3, 453, 0x5, 0x20},  {1, 8, 0, 1, 254, 0xE, 0x11},  {1, 8, 1, 2, 269, 0xE, 0x21},
    {1, 16, 2, 4, 170, 0xB, 0x00},
};

sound_rec image;
sound_rec noise;
mod_song song;
uint8_t halves[8 * BLOCK_SAMPLES];
// The module is written through the halves, before they are in use: the heap
// keeps room for the tables and the clip table.
uint8_t* const piece = halves;

void put(uint32_t at, uint16_t n)
{
    xms_move_rec rec = {static_cast<uint32_t>((n + 1) & ~1), 0, seam_far_address(piece),
                        image.xms_handle, at};
    xms_move(&rec);
}

// The module into extended memory, and a noise sound of its first sample's
// bytes for the effects.
int make_module()
{
    image.xms_start = 0;
    image.length = MODULE_BYTES;
    if (xms_alloc(&image.xms_handle, static_cast<uint16_t>((MODULE_BYTES + 1024) / 1024)) != 1)
        return 0;
    memset(piece, 0, HEADER_BYTES);
    for (int s = 0; s < 4; ++s) {
        uint8_t* h = piece + 20 + 30 * s;
        h[22] = SAMPLE_BYTES / 2 >> 8;
        h[23] = SAMPLE_BYTES / 2 & 255;
        h[25] = s == 2 ? 40 : 64;
        if (s != 1) {  // the second one plays once
            uint16_t from = s == 3 ? 1400 : 20, words = SAMPLE_BYTES / 2 - from;
            h[26] = static_cast<uint8_t>(from >> 8);
            h[27] = static_cast<uint8_t>(from & 255);
            h[28] = static_cast<uint8_t>(words >> 8);
            h[29] = static_cast<uint8_t>(words & 255);
        } else {
            h[29] = 1;
        }
    }
    piece[950] = PATTERNS;
    piece[951] = 127;
    piece[952] = 0;
    piece[953] = 1;
    memcpy(piece + 1080, "M.K.", 4);
    put(0, HEADER_BYTES);
    for (int p = 0; p < PATTERNS; ++p) {
        for (int quarter = 0; quarter < 4; ++quarter) {
            memset(piece, 0, 256);
            for (const cell& c : cells) {
                if (c.pattern != p || c.row / 16 != quarter)
                    continue;
                uint8_t* at = piece + (c.row % 16) * 16 + c.channel * 4;
                at[0] = static_cast<uint8_t>((c.sample & 0xF0) | c.period >> 8);
                at[1] = static_cast<uint8_t>(c.period & 255);
                at[2] = static_cast<uint8_t>((c.sample & 15) << 4 | c.effect);
                at[3] = c.param;
            }
            put(HEADER_BYTES + p * PATTERN_BYTES + 256u * quarter, 256);
        }
    }
    uint32_t x = 4242;
    for (int s = 0; s < 4; ++s) {
        for (uint16_t done = 0; done < SAMPLE_BYTES; done += 1000) {
            for (int i = 0; i < 1000; ++i) {
                x = x * 1103515245u + 12345u;
                int wave = ((done + i) * (s + 3) / 8) % 64;
                piece[i] = static_cast<uint8_t>((wave < 32 ? wave * 3 : (63 - wave) * 3) - 48 +
                                                static_cast<int>((x >> 16) % 9) - 4);
            }
            put(HEADER_BYTES + PATTERNS * PATTERN_BYTES + static_cast<uint32_t>(s) * SAMPLE_BYTES +
                    done,
                1000);
        }
    }
    noise = image;
    noise.xms_start = HEADER_BYTES + PATTERNS * PATTERN_BYTES;
    noise.length = SAMPLE_BYTES;
    return mod_parse(&song, &image);
}

uint32_t djb2(uint32_t hash, const uint8_t* bytes, int n)
{
    for (int i = 0; i < n; ++i)
        hash = hash * 33 + bytes[i];
    return hash;
}

void output(int sixteen, int stereo)
{
    card_16bit = static_cast<int16_t>(sixteen);
    card_autoinit = 1;
    output_stereo = static_cast<int16_t>(stereo);
    half_buffer[0] = halves;
    half_buffer[1] = halves + (sixteen ? 2 : 1) * (stereo ? 2 : 1) * BLOCK_SAMPLES;
    half_select(0);
}

int play(int sixteen, int stereo)
{
    output(sixteen, stereo);
    voices_reset(VOICES);
    shaped_tables_renew();
    if (!shaped_tables_get()) {
        printf("ERROR:  no memory for the voices' tables\n");
        return 0;
    }
    mod_set_separation(60);
    mod_play(&song, 0, 0);
    int bits = sixteen ? 16 : 8, channels = stereo ? 2 : 1;
    int bytes = (sixteen ? 2 : 1) * channels * BLOCK_SAMPLES;
    uint32_t hash = 5381;
    int block = 0;
    for (; block < MAX_BLOCKS && !mod_ended(); ++block) {
        if (block == 20) {
            voice_play(&noise, 1, 1, 50, -30, 16000);
            voice_play(&noise, 2, 0, 30, 40, 30000);
        }
        const uint8_t* half = half_buffer[current_half];
        voices_retire();
        voices_mix_all();
        half_select(static_cast<uint16_t>(1 - current_half));
        hash = djb2(hash, half, bytes);
        if (block % 100 == 99) {
            uint8_t order = 0, row = 0;
            mod_position(&order, &row);
            printf("music %d %d %d %lu %u %u\n", bits, channels, block,
                   static_cast<unsigned long>(hash), order, row);
            hash = 5381;
        }
    }
    printf("end %d %d %d %lu\n", bits, channels, block, static_cast<unsigned long>(hash));
    mod_stop();
    voices_reset(VOICE_PLAIN_MAX);
    shaped_tables_renew();
    return 1;
}

int run()
{
    if (!xms_open() || !make_module()) {
        printf("ERROR:  no XMS driver or memory, or the module is not one\n");
        return 1;
    }
    int ok = play(1, 1) && play(1, 0);
    clip_table_build();
    if (clip_table == nullptr) {
        printf("ERROR:  no memory for the clip table\n");
        return 1;
    }
    ok = ok && play(0, 1) && play(0, 0);
    xms_release(&image.xms_handle);
    return ok ? 0 : 1;
}

}  // namespace

#if MIXLIB_DOS_TARGET
int main() { return run(); }
#else
// The host build writes what it prints into the file named on its command
// line (the DOS build's expected output).
int main(int argc, char** argv)
{
    if (argc != 2 || freopen(argv[1], "w", stdout) == nullptr)
        return 2;
    emu_reset();
    return run();
}
#endif
