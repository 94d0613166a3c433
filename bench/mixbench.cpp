// MIXBENCH [N]: the cost of one mixing cycle on DOS, with 0, 1, 4 and 8
// looping voices, in 8-bit and 16-bit output, with real XMS moves; one,
// four and eight voices with their own volume, pan and rate, in stereo and
// mono, also with every voice's pan changed every block, and with the master
// volume changed every block; sixteen plain voices and sixteen with settings
// of their own in every output mode.
//
// Each case runs cycles back to back from one BIOS tick edge until a fixed
// number of ticks has passed, so the time per cycle is known to a fraction of
// a per cent.  Run under DOSBox with fixed cycles N (N emulated instructions
// per millisecond of emulated time, which is what the BIOS clock follows),
// the time per cycle turns into emulated instructions per cycle; pass N on
// the command line (default 10000).  Also timed: eight bare XMS moves of 256
// bytes, the driver's share of an eight-voice cycle.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "bench/bench_cycle.h"
#include "bench/bench_dos.h"
#include "platform/dos/dos_internal.h"
#include "tests/support/bios_ticks.h"

namespace {

// 54.925 ms per tick (tests/support/bios_ticks.h).  Integer arithmetic only,
// in 64 bits: the program runs without a coprocessor.
constexpr uint32_t RUN_TICKS = 18;  // about 1 s per case

sound_rec sound;
uint32_t per_ms;

// One line per case: the cycles run, the time of one here, and the emulated
// instructions it took (which is what carries over to other machines).
void report(const char* what, uint32_t runs, uint32_t ticks)
{
    // ms per run in units of 1/10000 ms, and instructions per run, rounded.
    uint64_t den = uint64_t{TIMER_HZ} * runs;
    uint64_t ms = (ticks * uint64_t{CLOCKS_PER_TICK} * 10000000u + den / 2) / den;
    uint64_t instructions = (ticks * uint64_t{CLOCKS_PER_TICK} * 1000u * per_ms + den / 2) / den;
    char text[24];
    snprintf(text, sizeof text, "%lu.%04lu", static_cast<unsigned long>(ms / 10000),
             static_cast<unsigned long>(ms % 10000));
    printf("%-22s %6lu runs %8s ms %7lu instructions\n", what, static_cast<unsigned long>(runs),
           text, static_cast<unsigned long>(instructions));
}

// The output mode set up, or the program ended when the heap can't hold it.
void output_or_exit(int sixteen, int stereo)
{
    if (!bench_output(sixteen, stereo)) {
        printf("ERROR:  no memory for the clip table\n");
        exit(1);
    }
}

// Cycles back to back from a tick edge for RUN_TICKS: how many ran.  With
// moving, every voice's pan is moved by one step before each cycle.
// Inlined in each case, as the cycle is.
template <bool moving>
__attribute__((always_inline)) inline uint32_t run_cycles(int voices)
{
    uint32_t runs = 0;
    uint32_t start = tick_edge();
    while (bios_ticks() - start < RUN_TICKS) {
        if (moving) {
            int16_t step = (runs & 1) ? -1 : 1;
            for (int v = 0; v < voices; ++v)
                voice_set_pan(static_cast<int16_t>(v), static_cast<int16_t>(-56 + 16 * v + step));
        }
        bench_cycle();
        ++runs;
    }
    return runs;
}

// The numbers of voices of the cases with settings: where the cost grows,
// up to every voice there is.
constexpr int SHAPED_CASES[] = {1, 4, 8, 16};

void bench_mode(int sixteen)
{
    output_or_exit(sixteen, 0);
    static const int cases[] = {0, 1, 4, 8};
    for (int voices : cases) {
        bench_voices(&sound, voices);
        uint32_t runs = run_cycles<false>(voices);
        char what[32];
        snprintf(what, sizeof what, "%d-bit %d voice%s", sixteen ? 16 : 8, voices,
                 voices == 1 ? "" : "s");
        report(what, runs, RUN_TICKS);
    }
}

// The full-featured case beside the plain one: one, four, eight (and all)
// voices with their own volume, pan and rate, in 16-bit stereo, 8-bit
// stereo and 16-bit and 8-bit mono.
void bench_shaped()
{
    static const int modes[][2] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
    for (const int* m : modes) {
        output_or_exit(m[0], m[1]);
        for (int voices : SHAPED_CASES) {
            if (voices > VOICE_PLAIN_MAX)
                break;
            bench_voices_shaped(&sound, voices);
            uint32_t runs = run_cycles<false>(voices);
            char what[40];
            snprintf(what, sizeof what, "%d-bit %s %d shaped", m[0] ? 16 : 8,
                     m[1] ? "stereo" : "mono", voices);
            report(what, runs, RUN_TICKS);
        }
    }
    bench_output(0, 0);
}

// The same voices in 16-bit stereo, each moved by one step of pan every
// block, as a game moves sounds with what makes them: every block rebuilds
// the voices' tables.
void bench_moving()
{
    output_or_exit(1, 1);
    for (int voices : SHAPED_CASES) {
        if (voices > VOICE_PLAIN_MAX)
            break;
        bench_voices_shaped(&sound, voices);
        uint32_t runs = run_cycles<true>(voices);
        char what[40];
        snprintf(what, sizeof what, "16-bit stereo %d moving", voices);
        report(what, runs, RUN_TICKS);
    }
    bench_output(0, 0);
}

// The same eight voices with the master volume moved by one step every
// block: every block rebuilds the eight voices' tables.
void bench_master()
{
    output_or_exit(1, 1);
    bench_voices_shaped(&sound, VOICE_PLAIN_MAX);
    uint32_t runs = 0;
    uint32_t start = tick_edge();
    while (bios_ticks() - start < RUN_TICKS) {
        voice_master_volume(static_cast<uint16_t>((runs & 1) ? 63 : 62));
        bench_cycle();
        ++runs;
    }
    report("16-bit stereo 8 master", runs, RUN_TICKS);
    voice_master_volume(VOICE_VOLUME_FULL);
    bench_output(0, 0);
}

// Sixteen voices (each adding half, every block in the shaped cycle):
// plain ones and ones with their own volume, pan and rate, in every output
// mode.
void bench_sixteen()
{
    static const int modes[][2] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
    for (const int* m : modes) {
        output_or_exit(m[0], m[1]);
        if (!bench_voice_limit(VOICE_MAX)) {
            printf("ERROR:  no memory for sixteen voices' tables\n");
            exit(1);
        }
        for (int shaped = 0; shaped < 2; ++shaped) {
            if (shaped)
                bench_voices_shaped(&sound, VOICE_MAX);
            else
                bench_voices(&sound, VOICE_MAX);
            uint32_t runs = run_cycles<false>(VOICE_MAX);
            char what[40];
            snprintf(what, sizeof what, "%d-bit %s 16 %s", m[0] ? 16 : 8,
                     m[1] ? "stereo" : "mono", shaped ? "shaped" : "plain");
            report(what, runs, RUN_TICKS);
        }
        bench_voice_limit(VOICE_PLAIN_MAX);
    }
    bench_output(0, 0);
}

void bench_moves()
{
    xms_move_rec rec;
    rec.length = BLOCK_SAMPLES;
    rec.source_handle = sound.xms_handle;
    rec.dest_handle = 0;
    rec.dest_offset = seam_far_address(chunk_buffer[0]);
    uint32_t runs = 0;
    uint32_t start = tick_edge();
    while (bios_ticks() - start < RUN_TICKS) {
        for (int v = 0; v < VOICE_PLAIN_MAX; ++v) {
            rec.source_offset = static_cast<uint32_t>(v) * 2749u;
            xms_move(&rec);
        }
        ++runs;
    }
    report("8 XMS moves of 256 B", runs, RUN_TICKS);
}

// One reading of the seam's clock (channel 0 and the BIOS tick count), as
// the card's bounded DSP waits take one per poll.
void bench_clock()
{
    uint32_t runs = 0;
    uint32_t start = tick_edge();
    while (bios_ticks() - start < RUN_TICKS) {
        seam_clock_us();
        ++runs;
    }
    report("seam_clock_us reading", runs, RUN_TICKS);
}

// DOSBox's cycles count instructions: a loop of two instructions shows how
// many it runs per millisecond of BIOS time, to compare with N.
void calibrate()
{
    constexpr uint32_t LOOP = 100000;
    uint32_t runs = 0;
    uint32_t start = tick_edge();
    while (bios_ticks() - start < RUN_TICKS) {
        uint32_t n = LOOP;
        asm volatile("1:\n\tdecl %0\n\tjnz 1b" : "+r"(n));
        ++runs;
    }
    uint64_t den = RUN_TICKS * uint64_t{CLOCKS_PER_TICK} * 1000u;
    uint64_t measured = (2u * LOOP * static_cast<uint64_t>(runs) * TIMER_HZ + den / 2) / den;
    printf("calibration: %lu instructions per ms of BIOS time\n",
           static_cast<unsigned long>(measured));
}

}  // namespace

int main()
{
    per_ms = bench_cycles_setting();
    if (!xms_open()) {
        printf("ERROR:  no XMS driver\n");
        return 1;
    }
    if (!bench_make_sound(&sound)) {
        printf("ERROR:  no extended memory for the sound\n");
        return 1;
    }
    printf("mixing cycle, %lu emulated instructions per ms, %lu ticks per case\n",
           static_cast<unsigned long>(per_ms), static_cast<unsigned long>(RUN_TICKS));
    calibrate();
    bench_mode(0);
    bench_mode(1);
    bench_shaped();
    bench_moving();
    bench_master();
    bench_sixteen();
    bench_moves();
    bench_clock();
    xms_release(&sound.xms_handle);
    return 0;
}
