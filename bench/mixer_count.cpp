// mixer_count VOICES BITS CYCLES: runs CYCLES mixing cycles on the host with
// VOICES looping voices in BITS-bit output, all inside mixbench_run_cycles,
// so that callgrind can count exactly the cycles' instructions:
//
//   valgrind --tool=callgrind --collect-atstart=no
//            --toggle-collect=mixbench_run_cycles mixer_count 8 16 1000
//
// The count covers the cycle's work (bench_cycle.h) and the emulated XMS
// driver behind every move (its checks, the copy and its log of moves).
#include <stdio.h>
#include <stdlib.h>

#include "bench/bench_cycle.h"
#include "platform/host/emu.h"

extern "C" __attribute__((noinline)) void mixbench_run_cycles(long cycles)
{
    for (long i = 0; i < cycles; ++i)
        bench_cycle();
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: mixer_count VOICES BITS CYCLES\n");
        return 2;
    }
    int voices = atoi(argv[1]);
    int bits = atoi(argv[2]);
    long cycles = atol(argv[3]);
    if (voices < 0 || voices > VOICE_PLAIN_MAX || (bits != 8 && bits != 16) || cycles < 1) {
        fprintf(stderr, "ERROR:  VOICES 0-8, BITS 8 or 16, CYCLES at least 1\n");
        return 2;
    }
    emu_reset();
    sound_rec sound{};
    if (!xms_open() || !bench_make_sound(&sound) || !bench_output(bits == 16)) {
        fprintf(stderr, "ERROR:  set-up failed\n");
        return 1;
    }
    bench_voices(&sound, voices);
    mixbench_run_cycles(cycles);
    printf("ran %ld cycles with %d voices in %d-bit output\n", cycles, voices, bits);
    return 0;
}
