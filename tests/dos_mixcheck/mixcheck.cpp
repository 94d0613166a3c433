// MIXCHK: the samples the mixing cycle writes, as checksums, for fixed
// scenarios; built for DOS and for the host from this one source.  The DOS
// build runs in DOSBox (its own code for the cycle, DOSBox's XMS driver) and
// must print exactly what the host build printed at build time (the host's
// code against the emulated PC).
//
// Like the benchmark, no card is opened: the output size is set by hand and
// one cycle is what mixer_isr does in auto-initialised output between counting
// the interrupt and acknowledging it (retire, fetch and mix into the half,
// switch halves).  Each half written is summed with djb2 (h = h * 33 + byte,
// from 5381) over its bytes: 256 in 8-bit output, 512 in 16-bit output.
//
// Scenarios, for 8-bit and then 16-bit output:
//   case BITS VOICES HASH      VOICES looping voices on a 22050-sample noise
//                              sound, voice v from sample v * 2749, 200 cycles
//                              summed into one hash;
//   edge BITS HASH COUNT       a loop of 101 samples, a 301-sample sound once
//                              (odd start), a loop of 100 samples and the last
//                              150 samples of the noise once: 8 cycles, then
//                              the number of voices still playing;
//   events BITS K HASH COUNT   cycle K of a run with starts and stops between
//                              cycles (loops of 1 to 257 samples, one-shots
//                              ending on and off block edges, all voices busy,
//                              clipping sums), the hash of its half alone;
//   shaped BITS CH K HASH COUNT  cycle K of a run of voices with their own
//                              volume, pan and rate (loops and one-shots,
//                              short loops, settings changed between cycles)
//                              in CH = 1 (mono) or 2 (stereo) channels;
//   sixteen BITS CH K HASH COUNT  cycle K of sixteen voices (plain and with
//                              settings, loops and one-shots, a master
//                              volume change) in every output mode;
//   looped BITS CH K HASH COUNT  cycle K of voices driven by index with
//                              loops from the middle of the noise, loops
//                              queued and ending, plain and with settings.
// Exit status 0, or 1 when there is no XMS driver or memory.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/mixer/shaped_tables.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

#if !MIXLIB_DOS_TARGET
#include "platform/host/emu.h"
#endif

namespace {

constexpr int32_t NOISE_LENGTH = 22050;
constexpr int32_t HIGH_START = 22052;  // 300 samples of 127
constexpr int32_t LOW_START = 22352;   // 300 samples of -128
constexpr int32_t BLOCK_BYTES = 22654;
constexpr int PIECE = 2048;

uint16_t handle;
uint8_t halves[8 * BLOCK_SAMPLES];

// The block's bytes in order: the noise (x = x * 1103515245 + 12345, sample
// ((x >> 16) mod 201) - 100), a spare byte, then the two constant sounds.
int make_block()
{
    if (xms_alloc(&handle, static_cast<uint16_t>((BLOCK_BYTES + 1023) / 1024)) != 1)
        return 0;
    uint8_t* piece = static_cast<uint8_t*>(seam_malloc(PIECE));
    if (piece == nullptr)
        return 0;
    uint32_t x = 12345;
    for (int32_t done = 0; done < BLOCK_BYTES; done += PIECE) {
        int32_t n = BLOCK_BYTES - done < PIECE ? BLOCK_BYTES - done : PIECE;
        for (int32_t i = 0; i < n; ++i) {
            int32_t at = done + i;
            int v = 0;
            if (at < NOISE_LENGTH) {
                x = x * 1103515245u + 12345u;
                v = static_cast<int>((x >> 16) % 201) - 100;
            } else if (at >= HIGH_START && at < HIGH_START + 300) {
                v = 127;
            } else if (at >= LOW_START && at < LOW_START + 300) {
                v = -128;
            }
            piece[i] = static_cast<uint8_t>(v);
        }
        xms_move_rec rec = {static_cast<uint32_t>(n), 0, seam_far_address(piece), handle,
                            static_cast<uint32_t>(done)};
        xms_move(&rec);
    }
    seam_free(piece);
    return 1;
}

void output(int sixteen, int stereo = 0)
{
    card_16bit = static_cast<int16_t>(sixteen);
    card_autoinit = 1;
    output_stereo = static_cast<int16_t>(stereo);
    if (stereo)
        shaped_tables_get();
    half_buffer[0] = halves;
    half_buffer[1] = halves + (sixteen ? 2 : 1) * (stereo ? 2 : 1) * BLOCK_SAMPLES;
    half_select(0);
}

void free_all()
{
    voices_reset(voice_limit);
}

uint32_t djb2(uint32_t hash, const uint8_t* bytes, int n)
{
    for (int i = 0; i < n; ++i)
        hash = hash * 33 + bytes[i];
    return hash;
}

// One cycle; returns the hash of its half, continued from `hash`.
uint32_t cycle(uint32_t hash)
{
    const uint8_t* half = half_buffer[current_half];
    voices_retire();
    voices_mix_all();
    half_select(static_cast<uint16_t>(1 - current_half));
    int bytes = (card_16bit ? 2 : 1) * (output_stereo ? 2 : 1) * BLOCK_SAMPLES;
    return djb2(hash, half, bytes);
}

sound_rec sound_at(int32_t start, int32_t length)
{
    sound_rec s;
    s.xms_handle = handle;
    s.xms_start = start;
    s.length = length;
    return s;
}

void loops(int bits)
{
    sound_rec noise = sound_at(0, NOISE_LENGTH);
    static const int cases[] = {0, 1, 4, 8};
    for (int voices : cases) {
        output(bits == 16);
        free_all();
        for (int v = 0; v < voices; ++v) {
            voice_start(&noise, static_cast<int16_t>(v), 1);
            voice_table[v].position = v * 2749;
        }
        uint32_t hash = 5381;
        for (int k = 0; k < 200; ++k)
            hash = cycle(hash);
        printf("case %d %d %lu\n", bits, voices, static_cast<unsigned long>(hash));
    }
}

void edge(int bits)
{
    sound_rec loop101 = sound_at(5000, 101);
    sound_rec once301 = sound_at(7001, 301);
    sound_rec loop100 = sound_at(0, 100);
    sound_rec noise = sound_at(0, NOISE_LENGTH);
    output(bits == 16);
    free_all();
    voice_start(&loop101, 0, 1);
    voice_start(&once301, 1, 0);
    voice_start(&loop100, 2, 1);
    voice_start(&noise, 3, 0);
    voice_table[3].position = NOISE_LENGTH - 150;
    uint32_t hash = 5381;
    for (int k = 0; k < 8; ++k)
        hash = cycle(hash);
    printf("edge %d %lu %u\n", bits, static_cast<unsigned long>(hash),
           static_cast<unsigned>(voice_count));
}

struct event {
    int8_t cycle;  // happens before this cycle
    int8_t sound;  // index into the sounds below; -1: voice_stop(id)
    int16_t id;
    uint16_t loop;
};

void events(int bits)
{
    sound_rec sounds[] = {
        sound_at(0, NOISE_LENGTH),  // 0 noise
        sound_at(333, 1),           // 1 a single sample
        sound_at(901, 3),           // 2
        sound_at(0, 100),           // 3
        sound_at(5000, 101),        // 4
        sound_at(1234, 255),        // 5
        sound_at(4321, 257),        // 6
        sound_at(9999, 600),        // 7 once: 256, 256, 88
        sound_at(7001, 301),        // 8 once: 256, 45
        sound_at(3003, 45),         // 9 once, inside one block
        sound_at(12000, 256),       // 10 once, exactly one block
        sound_at(HIGH_START, 300),  // 11 127
        sound_at(LOW_START, 300),   // 12 -128
        sound_at(21900, 150),       // 13 the noise's last 150 samples
        sound_at(0, 0),             // 14 empty
    };
    static const event script[] = {
        {0, 7, 1, 0},    {0, 1, 2, 1},    {0, 5, 3, 1},    {1, 8, 4, 0},    {1, 2, 5, 1},
        {2, 14, 6, 0},   {2, 14, 6, 1},   {3, 9, 7, 0},    {3, 6, 8, 1},    {3, 13, 9, 0},
        {4, 10, 10, 0},  {4, 3, 11, 1},   {4, 4, 12, 1},   {4, 0, 13, 1},   {5, -1, 2, 0},
        {6, 0, 14, 1},   {6, 7, 15, 0},   {8, -1, 3, 0},   {8, -1, 11, 0},  {9, 10, 16, 0},
        {10, -1, 5, 0},  {10, -1, 8, 0},  {10, -1, 12, 0}, {10, -1, 13, 0}, {10, -1, 14, 0},
        {10, -1, 16, 0}, {12, 11, 20, 1}, {12, 11, 20, 1}, {12, 11, 20, 1}, {12, 11, 20, 1},
        {12, 11, 20, 1}, {12, 11, 20, 1}, {12, 11, 20, 1}, {12, 11, 20, 1}, {12, 12, 21, 1},
        {14, -1, 20, 0}, {15, 12, 21, 1}, {15, 12, 21, 1}, {15, 12, 21, 1}, {15, 12, 21, 1},
        {15, 12, 21, 1}, {15, 12, 21, 1}, {15, 12, 21, 1}, {15, 12, 21, 1}, {17, -1, 21, 0},
        {17, 11, 22, 0}, {17, 12, 23, 0}, {17, 8, 24, 1},  {18, 1, 25, 1},  {19, 13, 26, 0},
    };
    output(bits == 16);
    free_all();
    size_t next = 0;
    for (int k = 0; k < 24; ++k) {
        for (; next < sizeof script / sizeof script[0] && script[next].cycle == k; ++next) {
            const event& e = script[next];
            if (e.sound < 0)
                voice_stop(e.id);
            else
                voice_start(&sounds[e.sound], e.id, e.loop);
        }
        uint32_t hash = cycle(5381);
        printf("events %d %d %lu %u\n", bits, k, static_cast<unsigned long>(hash),
               static_cast<unsigned>(voice_count));
    }
}

// A change of one voice's settings (or a start) between cycles.
struct shaped_event {
    int8_t cycle;
    int8_t what;  // 0 start (sound, loop, volume, pan, rate), 1 volume, 2 pan, 3 rate
    int16_t id;
    int8_t sound;
    uint8_t loop;
    uint16_t volume;
    int16_t pan;
    uint16_t rate;
};

// The script's events, cycle by cycle (12 cycles), each cycle's hash on a
// line of its own tagged name.
void shaped_run(const char* name, int bits, int stereo, const shaped_event* script,
                size_t events)
{
    sound_rec sounds[] = {
        sound_at(0, NOISE_LENGTH),  // 0 noise
        sound_at(5000, 101),        // 1
        sound_at(7001, 301),        // 2 once
        sound_at(HIGH_START, 300),  // 3 127
        sound_at(LOW_START, 300),   // 4 -128
        sound_at(333, 1),           // 5 a single sample
        sound_at(21900, 150),       // 6 the noise's last 150 samples
    };
    output(bits == 16, stereo);
    free_all();
    size_t next = 0;
    for (int k = 0; k < 12; ++k) {
        for (; next < events && script[next].cycle == k; ++next) {
            const shaped_event& e = script[next];
            if (e.what == 0)
                voice_play(&sounds[e.sound], e.id, e.loop, e.volume, e.pan, e.rate);
            else if (e.what == 1)
                voice_set_volume(e.id, e.volume);
            else if (e.what == 2)
                voice_set_pan(e.id, e.pan);
            else
                voice_set_rate(e.id, e.rate);
        }
        uint32_t hash = cycle(5381);
        printf("%s %d %d %d %lu %u\n", name, bits, stereo ? 2 : 1, k,
               static_cast<unsigned long>(hash), static_cast<unsigned>(voice_count));
    }
    output(bits == 16, 0);
}

void shaped(int bits, int stereo)
{
    static const shaped_event script[] = {
        {0, 0, 1, 0, 1, 40, -20, 30000}, {0, 0, 2, 2, 0, 64, 64, 8000},
        {0, 0, 3, 1, 1, 64, 0, 65535},   {1, 0, 4, 3, 1, 64, -64, 0},
        {1, 0, 4, 3, 1, 64, -64, 0},     {1, 0, 5, 4, 1, 64, 64, 22050},
        {2, 0, 6, 5, 1, 17, 5, 11025},   {2, 0, 7, 6, 0, 50, 33, 44100},
        {3, 1, 1, 0, 0, 63, 0, 0},       {4, 2, 4, 0, 0, 0, 12, 0},
        {5, 3, 3, 0, 0, 0, 0, 1000},     {6, 3, 1, 0, 0, 0, 0, 0},
        {7, 1, 5, 0, 0, 0, 0, 0},        {8, 2, 1, 0, 0, 0, -1, 0},
    };
    shaped_run("shaped", bits, stereo, script, sizeof script / sizeof script[0]);
}

// One voice more each cycle, 1 to 8, so that the passes take every number
// of voices; the fast ones (the highest rates) fill the fetch area, so that
// a pass takes fewer than four; at cycle 9 a voice changes its gains.
void shaped_growing(int bits, int stereo)
{
    static const shaped_event script[] = {
        {0, 0, 1, 0, 1, 64, 0, 65535},   {1, 0, 2, 0, 1, 30, 64, 60000},
        {2, 0, 3, 1, 1, 64, -64, 11025}, {3, 0, 4, 0, 1, 64, 0, 65000},
        {4, 0, 5, 0, 1, 20, 10, 22050},  {5, 0, 6, 6, 1, 64, 0, 50000},
        {6, 0, 7, 0, 1, 1, -1, 30000},   {7, 0, 8, 0, 1, 64, 0, 0},
        {9, 1, 4, 0, 0, 7, 0, 0},
    };
    shaped_run("growing", bits, stereo, script, sizeof script / sizeof script[0]);
}

// Voices by index: two plain ones looping from the middle (the plain cycle
// for two cycles unless the output is stereo), then voices with settings
// of their own, loops queued (a three-sample one, one that ends the voice,
// a one-sample one) and a voice struck anew.
void looped(int bits, int stereo)
{
    sound_rec noise = sound_at(0, NOISE_LENGTH);
    output(bits == 16, stereo);
    free_all();
    for (int k = 0; k < 12; ++k) {
        switch (k) {
            case 0:
                voice_index_start(0, &noise, 1, 0, 300, 200);
                voice_index_start(1, &noise, 2, 1000, 5000, 777);
                break;
            case 2:
                voice_index_step(2, VOICE_STEP_ONE + VOICE_STEP_ONE / 2);
                voice_index_volume(2, 40);
                voice_index_start(2, &noise, 3, 19500, 20000, 500);
                break;
            case 3:
                voice_index_loop(0, 50, 3);
                break;
            case 5:
                voice_index_loop(2, 0, 0);
                break;
            case 6:
                voice_index_step(3, VOICE_STEP_MAX);
                voice_index_pan(3, 30);
                voice_index_start(3, &noise, 4, 21000, 21000, 1049);
                break;
            case 8:
                voice_index_start(0, &noise, 1, 10, 0, 0);
                break;
            case 9:
                voice_index_loop(1, 7000, 1);
                voice_index_step(1, 3 * VOICE_STEP_ONE / 4);
                break;
        }
        uint32_t hash = cycle(5381);
        printf("looped %d %d %d %lu %u\n", bits, stereo ? 2 : 1, k,
               static_cast<unsigned long>(hash), static_cast<unsigned>(voice_count));
    }
    output(bits == 16, 0);
}

// Sixteen voices in use (each adds half): eight plain loops on the noise,
// eight with settings of their own (two of them one-shots), joining two a
// cycle; the master volume lowered at cycle 9 and restored at 11.
void sixteen(int bits, int stereo)
{
    sound_rec noise = sound_at(0, NOISE_LENGTH);
    sound_rec once = sound_at(7001, 301);
    sound_rec high = sound_at(HIGH_START, 300);
    output(bits == 16, stereo);
    voices_reset(VOICE_MAX);
    shaped_tables_renew();
    if (!shaped_tables_get()) {
        printf("ERROR:  no memory for sixteen voices' tables\n");
        return;
    }
    for (int k = 0; k < 12; ++k) {
        for (int v = 2 * k; v < 2 * k + 2 && v < VOICE_MAX; ++v) {
            if (v % 2 == 0) {
                voice_start(&noise, static_cast<int16_t>(v), 1);
                voice_table[v].position = v * 1301;
            } else {
                sound_rec* sound = v == 5 ? &once : v == 9 ? &high : &noise;
                voice_play(sound, static_cast<int16_t>(v), v != 5 && v != 9,
                           static_cast<uint16_t>(30 + 2 * v), static_cast<int16_t>(-56 + 7 * v),
                           static_cast<uint16_t>(12000 + 1700 * v));
            }
        }
        if (k == 9)
            voice_master_volume(41);
        if (k == 11)
            voice_master_volume(VOICE_VOLUME_FULL);
        uint32_t hash = cycle(5381);
        printf("sixteen %d %d %d %lu %u\n", bits, stereo ? 2 : 1, k,
               static_cast<unsigned long>(hash), static_cast<unsigned>(voice_count));
    }
    voices_reset(VOICE_PLAIN_MAX);
    shaped_tables_renew();
    output(bits == 16, 0);
}

int run()
{
    if (!xms_open()) {
        printf("ERROR:  no XMS driver\n");
        return 1;
    }
    if (!make_block()) {
        printf("ERROR:  no extended memory for the sounds\n");
        return 1;
    }
    // The clip table of 8-bit output, built once.
    clip_table_build();
    if (clip_table == nullptr) {
        printf("ERROR:  no memory for the clip table\n");
        return 1;
    }
    for (int bits = 8; bits <= 16; bits += 8) {
        loops(bits);
        edge(bits);
        events(bits);
        shaped(bits, 0);
        shaped(bits, 1);
        shaped_growing(bits, 0);
        shaped_growing(bits, 1);
        looped(bits, 0);
        looped(bits, 1);
        sixteen(bits, 0);
        sixteen(bits, 1);
    }
    xms_release(&handle);
    return 0;
}

}  // namespace

#if MIXLIB_DOS_TARGET
int main() { return run(); }
#else
// mixcheck_host [FILE]: the same lines into FILE (default: standard output).
int main(int argc, char** argv)
{
    if (argc > 1 && freopen(argv[1], "w", stdout) == nullptr) {
        perror(argv[1]);
        return 1;
    }
    emu_reset();
    return run();
}
#endif
