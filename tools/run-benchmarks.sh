#!/usr/bin/env bash
# Runs the benchmarks of a build and prints their figures:
#   1. instructions per mixing cycle on the host, counted by callgrind
#      (deterministic), split into the library's own and the emulated PC's;
#   2. nanoseconds per mixing cycle on the host (Google Benchmark), if built;
#   3. MIXBENCH.COM in DOSBox at fixed cycles beside the hand-written
#      references REFMIX.COM and REFFAST.COM (built from
#      ../shared/tools/refmix.asm and reffast/reffast.asm with nasm, where
#      they are there) in the same session: emulated instructions per mixing
#      cycle, the ratios to the references, whether they write the same
#      samples (MIXCHK.COM against REFMIX C and E, REFFAST C and E), and
#      estimates for a 386DX/33 and a 386SX/16 (tools/bench_estimate.py);
#   4. the veldar rewrite benchmark with a modest library, if built.
# Missing pieces (valgrind, DOSBox, nasm, a program not built) are skipped with a note.
#
#   tools/run-benchmarks.sh <build-dir>
#
# Settings: BENCH_CYCLES (DOSBox fixed cycles, default 10000), VELDAR_MB
# (library size for veldar_bench, default 16), BENCH_REPORT (a file to keep
# the DOSBox session's report in), REFMIX_ASM (the reference's
# source, default ../shared/tools/refmix.asm from the repository's root),
# REFFAST_ASM (default reffast/reffast.asm beside it), XMS_MOVE_CLOCKS_386
# (clocks of one 256-byte move in a real XMS driver on a 386DX/33, default
# 860), OTHER_CPI_386 (clocks an instruction outside the passes on a
# 386DX/33, default 4.5).  docs/mixer-benchmark.md explains the estimates.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-benchmarks.sh <build-dir>}" && pwd)
cycles=${BENCH_CYCLES:-10000}
veldar_mb=${VELDAR_MB:-16}
refmix_asm=${REFMIX_ASM:-$here/../../shared/tools/refmix.asm}
reffast_asm=${REFFAST_ASM:-$(dirname "$refmix_asm")/reffast/reffast.asm}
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

echo "== mixing cycle on DOS: MIXBENCH.COM beside the references REFMIX.COM and REFFAST.COM, one DOSBox session, cycles fixed $cycles =="
com=$build/dos/MIXBENCH.COM
check=$build/dos/MIXCHK.COM
if [[ ! -f $com ]]; then
  echo "skipped: $com is not built"
elif ! command -v "${DOSRUN_DOSBOX:-dosbox}" > /dev/null; then
  echo "skipped: DOSBox is not installed"
else
  session=()
  if [[ ! -f $refmix_asm ]]; then
    echo "note: $refmix_asm is not there: the project's figures only"
  elif ! command -v nasm > /dev/null; then
    echo "note: nasm is not installed: the references are not built, the project's figures only"
  else
    nasm -f bin -o "$work/REFMIX.COM" "$refmix_asm"
    session+=(--copy "$work/REFMIX.COM" --before REFMIX)
    if [[ -f $reffast_asm ]]; then
      (cd "$(dirname "$reffast_asm")" && nasm -f bin -o "$work/REFFAST.COM" "$(basename "$reffast_asm")")
      session+=(--copy "$work/REFFAST.COM" --before REFFAST)
    else
      echo "note: $reffast_asm is not there: no figures of F"
    fi
    # The samples: the references' checksums of every half beside the project's.
    if [[ -f $check ]]; then
      session+=(--copy "$check" --after MIXCHK --after "REFMIX C" --after "REFMIX E")
      if [[ -f $reffast_asm ]]; then
        session+=(--after "REFFAST C" --after "REFFAST E")
      fi
    fi
  fi
  python3 "$here/dosbox/dosrun.py" --cycles "fixed $cycles" --timeout 900 --report "$work/session.json" \
    "${session[@]}" "$com" "$cycles" > /dev/null
  if [[ -n ${BENCH_REPORT:-} ]]; then cp "$work/session.json" "$BENCH_REPORT"; fi
  python3 "$here/bench_estimate.py" "$work/session.json" "$cycles"
fi
echo

echo "== module case on DOS: MODBENCH.COM, cycles fixed $cycles =="
modbench=$build/dos/MODBENCH.COM
if [[ ! -f $modbench ]]; then
  echo "skipped: $modbench is not built"
elif ! command -v "${DOSRUN_DOSBOX:-dosbox}" > /dev/null; then
  echo "skipped: DOSBox is not installed"
else
  python3 "$here/dosbox/dosrun.py" --cycles "fixed $cycles" --timeout 300 \
    --report "$work/modbench.json" "$modbench" "$cycles" > /dev/null
  python3 - "$work/modbench.json" "$other_cpi_386" << 'PYTHON'
import json, re, sys

# A 4-channel module (two voices a channel) and four effect voices in 16-bit
# stereo beside the same twelve voices' cycle with eight shaped voices: what
# the music adds (ticks, hand-overs inside blocks, the extra voice of a
# channel in a block that splits) is counted at the average rate of the
# instructions outside the passes, on top of the eight shaped voices'
# estimate printed above.  A 386SX/16 by its clock alone (its 16-bit bus
# makes it slower still).
report = json.load(open(sys.argv[1]))
cpi = float(sys.argv[2])
print(report["output"].rstrip())
if report["error"]:
    sys.exit("dosrun: " + report["error"])
n = {m[1]: float(m[2]) for m in re.finditer(r"^16-bit stereo (\S+) .* ([\d.]+) instructions$",
                                           report["output"], re.M)}
if "12/8" in n and "module" in n:
    extra = n["module"] - n["12/8"]
    ms = extra * cpi / 33000
    block = 256 / 22050.0 * 1000
    print("the music adds %.0f instructions a block: %.2f ms, %.1f%% of a block on a 386DX/33"
          " (%.1f%% on a 386SX/16), on top of the eight shaped voices' estimate above"
          % (extra, ms, 100 * ms / block, 100 * ms * 33 / 16 / block))
PYTHON
fi
echo

echo "== veldar: rewrites of a $veldar_mb MB library against cp =="
if [[ -x $build/builder/veldar_bench ]]; then
  "$build/builder/veldar_bench" "$work" "$veldar_mb"
else
  echo "skipped: $build/builder/veldar_bench is not built"
fi
