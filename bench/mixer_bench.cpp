// Nanoseconds per mixing cycle on the host, against the emulated PC, with 0,
// 1, 4 and 8 looping voices in 8-bit and 16-bit output.
//
// What is timed: the cycle's work (bench_cycle.h) together with the emulated
// XMS driver, which checks every move, copies it out of its host-side image
// of extended memory and appends it to its log of moves.  A figure for the
// library's own work on a real machine is the DOS benchmark's; this one shows
// changes in the code from one build to the next.
#include <benchmark/benchmark.h>

#include "bench/bench_cycle.h"
#include "mixlib/mixer/shaped_tables.h"
#include "platform/host/emu.h"

namespace {

void BM_mixing_cycle(benchmark::State& state)
{
    int voices = static_cast<int>(state.range(0));
    int sixteen = state.range(1) == 16;
    emu_reset();
    clip_table = nullptr;  // the emulated heap was cleared with everything else
    shaped_tables_block = nullptr;
    sound_rec sound{};
    if (!xms_open() || !bench_make_sound(&sound) || !bench_output(sixteen)) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench_voices(&sound, voices);
    for (auto _ : state) {
        bench_cycle();
        benchmark::ClobberMemory();
    }
    state.SetLabel(sixteen ? "16-bit" : "8-bit");
}

}  // namespace

BENCHMARK(BM_mixing_cycle)->ArgNames({"voices", "bits"})->ArgsProduct({{0, 1, 4, 8}, {8, 16}});
BENCHMARK_MAIN();
