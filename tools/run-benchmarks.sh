#!/usr/bin/env bash
# Runs the benchmarks of a build and prints their figures:
#   1. instructions per mixing cycle on the host, counted by callgrind
#      (deterministic), split into the library's own and the emulated PC's;
#   2. nanoseconds per mixing cycle on the host (Google Benchmark), if built;
#   3. MIXBENCH.COM in DOSBox at fixed cycles beside the hand-written reference
#      REFMIX.COM (built from ../shared/tools/refmix.asm with nasm, where both
#      are there) in the same session: emulated instructions per mixing cycle,
#      the ratio to the reference, whether both write the same samples
#      (MIXCHK.COM against REFMIX C and E), and estimates for a 386DX/33 and a
#      486DX/33;
#   4. the veldar rewrite benchmark with a modest library, if built.
# Missing pieces (valgrind, DOSBox, nasm, a program not built) are skipped with a note.
#
#   tools/run-benchmarks.sh <build-dir>
#
# Settings: BENCH_CYCLES (DOSBox fixed cycles, default 10000), VELDAR_MB
# (library size for veldar_bench, default 16), REFMIX_ASM (the reference's
# source, default ../shared/tools/refmix.asm from the repository's root),
# XMS_MOVE_CLOCKS_386 and XMS_MOVE_CLOCKS_486 (clocks of one 256-byte move in
# a real XMS driver, default 1000 and 550), OTHER_CPI_386 and OTHER_CPI_486
# (average clocks of an instruction outside the summing pass, default 6 and
# 3).  docs/mixer-benchmark.md explains the estimates.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-benchmarks.sh <build-dir>}" && pwd)
cycles=${BENCH_CYCLES:-10000}
veldar_mb=${VELDAR_MB:-16}
refmix_asm=${REFMIX_ASM:-$here/../../shared/tools/refmix.asm}
move_clocks_386=${XMS_MOVE_CLOCKS_386:-1000}
move_clocks_486=${XMS_MOVE_CLOCKS_486:-550}
other_cpi_386=${OTHER_CPI_386:-6}
other_cpi_486=${OTHER_CPI_486:-3}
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

echo "== mixing cycle on DOS: MIXBENCH.COM beside the reference REFMIX.COM, one DOSBox session, cycles fixed $cycles =="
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
    echo "note: nasm is not installed: the reference is not built, the project's figures only"
  else
    nasm -f bin -o "$work/REFMIX.COM" "$refmix_asm"
    session+=(--copy "$work/REFMIX.COM" --before REFMIX)
    # The samples: the reference's checksums of every half beside the project's.
    if [[ -f $check ]]; then
      session+=(--copy "$check" --after MIXCHK --after "REFMIX C" --after "REFMIX E")
    fi
  fi
  python3 "$here/dosbox/dosrun.py" --cycles "fixed $cycles" --timeout 300 --report "$work/session.json" \
    "${session[@]}" "$com" "$cycles" > /dev/null
  python3 - "$work/session.json" "$cycles" "$move_clocks_386" "$move_clocks_486" "$other_cpi_386" \
    "$other_cpi_486" << 'PYTHON'
import json, re, sys

report, cycles = json.load(open(sys.argv[1])), int(sys.argv[2])
move_clocks = {"386": float(sys.argv[3]), "486": float(sys.argv[4])}
other_cpi = {"386": float(sys.argv[5]), "486": float(sys.argv[6])}
print(report["output"].rstrip())
if report["error"]:
    sys.exit("dosrun: " + report["error"])
MS_PER_TICK = 65536 * 1000 / 1193182
VOICES = (0, 1, 4, 8)

# Emulated instructions per cycle: (who, bits, voices) -> count.
count = {}
for m in re.finditer(r"^(\d+)-bit (\d+) voices? .* ([\d.]+) instructions$", report["output"], re.M):
    count[("project", int(m[1]), int(m[2]))] = float(m[3])
before = report["before"][0] if report["before"] else ""
for m in re.finditer(r"^case ([AR]) 1 (\d+) (\d+) (\d+)$", before, re.M):
    count[(m[1], int(m[2]), int(m[3]))] = 18 * MS_PER_TICK * cycles / int(m[4])

print()
print("emulated instructions per cycle, side by side (R: the reference summing the voices in a")
print("register, A: the reference with one chunk buffer and an accumulator)")
print("%-7s %-7s %8s %8s %8s %10s %10s" % ("output", "voices", "project", "R", "A", "project/R", "project/A"))
for bits in (8, 16):
    for v in VOICES:
        p, r, a = (count.get((who, bits, v)) for who in ("project", "R", "A"))
        cell = lambda x: "%8.0f" % x if x else "%8s" % "-"
        ratio = lambda x: "%10.2f" % (p / x) if p and x else "%10s" % "-"
        print("%-7s %-7d %s %s %s %s %s" % ("%d-bit" % bits, v, cell(p), cell(r), cell(a), ratio(r), ratio(a)))

after = "".join(report["after"])
ours = re.findall(r"^(case \d+ \d+|edge \d+) (\d+)", after, re.M)
theirs = {}
for m in re.finditer(r"^case R 1 (\d+) (\d+) (\d+)( \d+)?$", after, re.M):
    key = "edge %s" % m[1] if m[4] else "case %s %s" % (m[1], m[2])
    theirs[key] = m[3]
if ours and theirs:
    same = [k for k, h in ours if theirs.get(k) == h]
    print()
    print("samples: %d of %d checksums of the reference's halves (REFMIX C and E) equal MIXCHK's%s"
          % (len(same), len(ours), "" if len(same) == len(ours) else
             ", different: " + ", ".join(k for k, h in ours if theirs.get(k) != h)))

# Real machines.  The pass that sums and converts is counted clock by clock
# from its instructions, everything else at an average rate; the XMS moves
# are added, since DOSBox does them natively.  Both passes are hand-written
# 16-bit code without 66h/67h prefixes (the project's in
# platform/dos/mix_pass.S); they differ in the steps: the project takes eight
# samples a step, the reference sixteen.  Clocks per output sample with n
# voices: first voice + each further voice + conversion and store + the
# step's index updates and branch, per sample.
#   386: MOVSX r,m8 6, ADD r,r 2, MOV r,m 4, MOV m,r 2, SHL r,i 3, JNZ 7
#   486: MOVSX r,m8 3, ADD r,r 1, MOV 1, SHL 2, ADD r,i 1, JNZ 3
pass_clocks = {
    ("386", "project", 8): lambda n: 6 + 8 * (n - 1) + 4 + 1 + 9 / 8,
    ("386", "project", 16): lambda n: 6 + 8 * (n - 1) + 3 + 2 + 11 / 8,
    ("386", "R", 8): lambda n: 6 + 8 * (n - 1) + 4 + 1 + 9 / 16,
    ("386", "R", 16): lambda n: 6 + 8 * (n - 1) + 3 + 2 + 11 / 16,
    ("486", "project", 8): lambda n: 3 + 4 * (n - 1) + 1 + 0.5 + 4 / 8,
    ("486", "project", 16): lambda n: 3 + 4 * (n - 1) + 2 + 1 + 5 / 8,
    ("486", "R", 8): lambda n: 3 + 4 * (n - 1) + 1 + 0.5 + 4 / 16,
    ("486", "R", 16): lambda n: 3 + 4 * (n - 1) + 2 + 1 + 5 / 16,
}
# Instructions of that pass per output sample.
pass_instructions = {
    ("project", 8): lambda n: 2 * n + 0.5 + 2 / 8,
    ("project", 16): lambda n: 2 * n + 1 + 3 / 8,
    ("R", 8): lambda n: 2 * n + 0.5 + 2 / 16,
    ("R", 16): lambda n: 2 * n + 1 + 3 / 16,
}
block_ms = {8: 256 / 22222.2, 16: 256 / 22050.0}
for cpu in ("386", "486"):
    print()
    print("estimate for a %sDX/33: the pass clock by clock, the rest at %g clocks an instruction,"
          % (cpu, other_cpi[cpu]))
    print("%g clocks per XMS move of 256 bytes; a block lasts 11.52 ms (8-bit), 11.61 ms (16-bit)"
          % move_clocks[cpu])
    print("%-7s %-7s %16s %16s" % ("output", "voices", "project", "R"))
    for bits in (8, 16):
        for v in VOICES:
            cells = []
            for who in ("project", "R"):
                total = count.get((who, bits, v))
                if not total:
                    cells.append("%16s" % "-")
                    continue
                clocks = 0.0
                if v:
                    clocks = 256 * pass_clocks[(cpu, who, bits)](v)
                    total -= 256 * pass_instructions[(who, bits)](v)
                clocks += total * other_cpi[cpu] + v * move_clocks[cpu]
                ms = clocks / 33000
                cells.append("%6.2f ms %5.1f%%" % (ms, 100 * ms / (1000 * block_ms[bits])))
            print("%-7s %-7d %s %s" % ("%d-bit" % bits, v, cells[0], cells[1]))

# Eight voices with their own volume, pan and rate (the cycle of
# mixlib/mixer/shaped.cpp): its pass (platform/dos/shaped_pass.S, four voices
# at a time) clock by clock, 17 instructions a frame and four voices (the
# out pass 20) and the index update and branch per four frames; the rest
# (gathering the voices, fetches, tables, writing the
# pass's fields) at the average rate; eight XMS moves.  Clocks per frame and
# four voices:
#   386: MOV r8,[r16+d8] 4, then MOV r32,[EDX*4+d32] 7 (prefixes included)
#        for the first voice, ADD r32,[EDX*4+d32] 8 for the others, and for
#        each the step, ADD r32,i32 3 and ADC r16,i8 2; then MOV m32,r32 4
#        (the block's first pass) or ADD m32,r32 9 (32-bit addressing, both
#        prefixes); ADD ECX,i8 3 and JNZ 7 per four frames;
#   486: 1, then 3 or 4, and 2 + 1; then 3 or 5; 2 and 3 per four frames.
def quad_pass(cpu, quads):
    if cpu == "386":
        voices = 4 + 7 + 5 + 3 * (4 + 8 + 5)
        sums = 4 + (quads - 1) * 9
        loop = 10 / 4
    else:
        voices = 1 + 3 + 3 + 3 * (1 + 4 + 3)
        sums = 3 + (quads - 1) * 5
        loop = 5 / 4
    return quads * (voices + loop) + sums
shaped_pass = {"386": lambda n: quad_pass("386", n // 4), "486": lambda n: quad_pass("486", n // 4)}
# 16-bit stereo: with five voices or more the last pass (shaped_pass_out)
# writes the half itself, three instructions a frame more than the add pass:
# ADD r32,m32 8 in place of ADD m32,r32 9, then ADD EAX,i32 3, XOR AX,i16 2
# and MOV m32,r32 4 (386); on the 486 4 for 5, then 2, 1 and 3.
out_extra = {"386": 8 - 9 + 3 + 2 + 4, "486": 4 - 5 + 2 + 1 + 3}
# The other modes convert the sums into the half after the passes
# (shaped_convert_*), two frames a round: instructions and clocks a frame,
# operand-size prefixes at 1 clock, ADD, ADD, DEC and JNZ per two frames.
#   16-bit mono: MOV r16,m16 4, MOV m16,r16 2 (486: 1, 1);
#   8-bit stereo: MOV r32,m32 5, MOV 2, MOV r8,[BX+SI] 4, ADD EAX,i32 3,
#     SHR 4, MOV 2, MOV r8,[BX+SI] 4, MOV m16,r16 2 (486: 2, 1, 2, 2, 3, 1,
#     2, 1);
#   8-bit mono: MOV r16,m16 4, MOV r8,[BX+SI] 4, MOV m8,r8 2 (486: 1, 2, 1).
convert_loop = {"386": (2 + 2 + 2 + 7) / 2, "486": (1 + 1 + 1 + 3) / 2}
convert = {
    (16, "mono"): (2, {"386": 4 + 2, "486": 1 + 1}),
    (8, "stereo"): (8, {"386": 5 + 2 + 4 + 3 + 4 + 2 + 4 + 2, "486": 2 + 1 + 2 + 2 + 3 + 1 + 2 + 1}),
    (8, "mono"): (3, {"386": 4 + 4 + 2, "486": 1 + 2 + 1}),
}
shaped = {}
for m in re.finditer(r"^(\d+)-bit (stereo|mono) 8 shaped .* ([\d.]+) instructions$", report["output"], re.M):
    shaped[(int(m[1]), m[2])] = float(m[3])
if shaped:
    print()
    print("eight voices with their own volume, pan and rate, beside eight plain ones (same output size;")
    print("a block of 8-bit stereo lasts 11.78 ms, 21739 frames a second)")
    print("%-14s %10s %10s %18s %18s" % ("output", "shaped", "plain", "386DX/33 shaped", "486DX/33 shaped"))
    split = []
    shaped_ms = {}
    for (bits, layout), total in sorted(shaped.items(), reverse=True):
        plain = count.get(("project", bits, 8))
        cells = []
        for cpu in ("386", "486"):
            instructions = 2 * 256 * (17 + 2 / 4)
            clocks = 256 * shaped_pass[cpu](8)
            if bits == 16 and layout == "stereo":
                instructions += 256 * 3
                clocks += 256 * out_extra[cpu]
            else:
                per_frame, frame_clocks = convert[(bits, layout)]
                instructions += 256 * (per_frame + 4 / 2)
                clocks += 256 * (frame_clocks[cpu] + convert_loop[cpu])
            rest = total - instructions
            parts = (clocks, rest * other_cpi[cpu], 8 * move_clocks[cpu])
            clocks = sum(parts)
            ms = clocks / 33000
            block = 256 / 21739.0 if (bits, layout) == (8, "stereo") else block_ms[bits]
            shaped_ms[(bits, layout, cpu)] = ms
            cells.append("%7.2f ms %5.1f%%" % (ms, 100 * ms / (1000 * block)))
            if cpu == "386":
                split.append("%-14s passes and half %.2f ms, the rest (%.0f instructions) %.2f ms, moves %.2f ms"
                             % ("%d-bit %s" % (bits, layout), parts[0] / 33000, rest,
                                parts[1] / 33000, parts[2] / 33000))
        print("%-14s %10.0f %10s %s %s" % ("%d-bit %s" % (bits, layout), total,
                                           "%.0f" % plain if plain else "-", cells[0], cells[1]))
    print("where a 386DX/33's time goes (the passes and the writing of the half clock by clock, the rest at the average rate):")
    for line in split:
        print("  " + line)

# Every voice's pan changed every block: each block also rebuilds the eight
# tables (shaped_table_fill, counted clock by clock; in 16-bit output a pair
# of entries a round: MOV m32,r32 3, MOV 3, ADD 3, MOV m32,r32 3, ADD 3 and
# ADD, DEC, JNZ 2 + 2 + 7 on the 386, 2, 2, 2, 2, 2 and 1 + 1 + 3 on the
# 486) and calls the setter eight times; the rest at the average rate.
m = re.search(r"^16-bit stereo 8 moving .* ([\d.]+) instructions$", report["output"], re.M)
if m and (16, "stereo") in shaped:
    per_voice = (float(m[1]) - shaped[(16, "stereo")]) / 8
    fill_instructions = 128 * (5 + 3)
    fill_clocks = {"386": 128 * (5 * 3 + 2 + 2 + 7), "486": 128 * (5 * 2 + 1 + 1 + 3)}
    print()
    print("a voice whose gains changed (every voice's pan changed every block, 16-bit stereo):")
    print("%.0f instructions a block, %.0f more than with none changed, %.0f a voice (the table: %.0f)"
          % (float(m[1]), 8 * per_voice, per_voice, fill_instructions))
    for cpu, name in (("386", "386DX/33"), ("486", "486DX/33")):
        ms = (fill_clocks[cpu] + (per_voice - fill_instructions) * other_cpi[cpu]) / 33000
        mix = shaped_ms[(16, "stereo", cpu)]
        print("  %s: %.2f ms a voice; with all eight %.2f ms a block, %.1f%% (the mix alone %.1f%%)"
              % (name, ms, mix + 8 * ms, 100 * (mix + 8 * ms) / (1000 * block_ms[16]),
                 100 * mix / (1000 * block_ms[16])))
PYTHON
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
