#!/usr/bin/env bash
# Runs the benchmarks of a build and prints their figures:
#   1. instructions per mixing cycle on the host, counted by callgrind
#      (deterministic), split into the library's own and the emulated PC's;
#   2. nanoseconds per mixing cycle on the host (Google Benchmark), if built;
#   3. MIXBENCH.COM in DOSBox at fixed cycles: emulated instructions per
#      mixing cycle, and from them an estimate for a 386DX/33;
#   4. the veldar rewrite benchmark with a modest library, if built.
# Missing pieces (valgrind, DOSBox, a program not built) are skipped with a note.
#
#   tools/run-benchmarks.sh <build-dir>
#
# Settings: BENCH_CYCLES (DOSBox fixed cycles, default 10000), VELDAR_MB
# (library size for veldar_bench, default 16), I386_PER_MS (instructions a
# 386DX/33 runs per ms, default 6600), XMS_MOVE_CLOCKS (386 clocks of one
# 256-byte move in the XMS driver, default 900).  docs/mixer-benchmark.md
# explains the estimates.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-benchmarks.sh <build-dir>}" && pwd)
cycles=${BENCH_CYCLES:-10000}
veldar_mb=${VELDAR_MB:-16}
i386_per_ms=${I386_PER_MS:-6600}
move_clocks=${XMS_MOVE_CLOCKS:-900}
count=$build/bench/mixer_count
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== mixing cycle on the host: instructions per cycle (callgrind, 1000 cycles) =="
if [[ ! -x $count ]]; then
  echo "skipped: $count is not built"
elif ! command -v valgrind > /dev/null; then
  echo "skipped: valgrind is not installed"
else
  printf '%-8s %-7s %12s %12s %12s\n' output voices total library "emulated PC"
  for bits in 8 16; do
    for voices in 0 1 4 8; do
      out=$work/cg.$bits.$voices
      valgrind --tool=callgrind --collect-atstart=no --toggle-collect=mixbench_run_cycles \
        --callgrind-out-file="$out" "$count" $voices $bits 1000 > /dev/null 2>&1
      # Inclusive counts: the emulated driver behind every move and the
      # emulated memory map behind every far address are the emulated PC's.
      callgrind_annotate --inclusive=yes --threshold=100 "$out" 2> /dev/null |
        awk -v bits=$bits -v voices=$voices '
          function n(s) { gsub(",", "", s); return s + 0 }
          /PROGRAM TOTALS/ { total = n($1) }
          /platform\/host\/xms.cpp:seam_xms_call\(/ && !xms { xms = n($1) }
          /platform\/host\/memory.cpp:seam_far_address\(/ && !far { far = n($1) }
          END { printf "%-8s %-7d %12.0f %12.0f %12.0f\n", bits "-bit", voices,
                       total / 1000, (total - xms - far) / 1000, (xms + far) / 1000 }'
    done
  done
fi
echo

echo "== mixing cycle on the host: time per cycle (Google Benchmark) =="
if [[ -x $build/bench/mixer_bench ]]; then
  "$build/bench/mixer_bench" 2>&1 | grep -v '^\*\*\*WARNING'
else
  echo "skipped: $build/bench/mixer_bench is not built (libbenchmark-dev missing?)"
fi
echo

echo "== mixing cycle on DOS: MIXBENCH.COM in DOSBox, cycles fixed $cycles =="
com=$build/dos/MIXBENCH.COM
if [[ ! -f $com ]]; then
  echo "skipped: $com is not built"
elif ! command -v "${DOSRUN_DOSBOX:-dosbox}" > /dev/null; then
  echo "skipped: DOSBox is not installed"
else
  python3 "$here/dosbox/dosrun.py" --cycles "fixed $cycles" --timeout 120 "$com" "$cycles" |
    tee "$work/mixbench.txt"
  echo
  echo "-- estimate for a 386DX/33: $i386_per_ms instructions per ms, plus $move_clocks clocks"
  echo "   per XMS move that DOSBox does natively; block 11.52 ms (8-bit), 11.61 ms (16-bit)"
  awk -v per_ms=$i386_per_ms -v move_clocks=$move_clocks '
    $3 == "voice" || $3 == "voices" {
      bits = $1; voices = $2 + 0; instructions = $(NF - 1)
      block = bits == "16-bit" ? 256 * 1000 / 22050 : 256 * 45 / 1000
      ms = instructions / per_ms + voices * move_clocks / 33000
      printf "%-7s %d voice%-2s %6.2f ms  %5.1f%% of a block\n", bits, voices,
             voices == 1 ? "" : "s", ms, 100 * ms / block
    }' "$work/mixbench.txt"
fi
echo

echo "== veldar: rewrites of a $veldar_mb MB library against cp =="
if [[ -x $build/builder/veldar_bench ]]; then
  "$build/builder/veldar_bench" "$work" "$veldar_mb"
else
  echo "skipped: $build/builder/veldar_bench is not built"
fi
