#!/usr/bin/env python3
"""The DOS part of tools/run-benchmarks.sh: reads the report of the DOSBox
session (MIXBENCH.COM beside REFMIX.COM and REFFAST.COM) and prints the
emulated instruction counts side by side, whether the references and the
library wrote the same halves, and the estimates for a 386DX/33 and a
386SX/16.  docs/mixer-benchmark.md explains the estimate.

  bench_estimate.py REPORT.json CYCLES

Settings (environment): XMS_MOVE_CLOCKS_386 (clocks of one 256-byte move on a
386DX/33, default 860), OTHER_CPI_386 (clocks an instruction outside the
passes on a 386DX/33, default 4.5).
"""
import json
import os
import re
import sys

report, cycles = json.load(open(sys.argv[1])), int(sys.argv[2])
print(report["output"].rstrip())
if report["error"]:
    sys.exit("dosrun: " + report["error"])
MS_PER_TICK = 65536 * 1000 / 1193182
VOICES = (0, 1, 4, 8, 16)
MOVE_CLOCKS_DX = float(os.environ.get("XMS_MOVE_CLOCKS_386", 860))
OTHER_CPI_DX = float(os.environ.get("OTHER_CPI_386", 4.5))

# ---------------------------------------------------------------------------
# The clock model.  An instruction is (clocks, bytes, data): its clocks on a
# 386 by the published timings (operand- and address-size prefixes cost no
# clock of their own), its bytes with every prefix, and the sizes of its
# data transfers.  A loop's round takes the longer of its clocks (plus the
# wait states of its data transfers) and the bus cycles of its code bytes
# and data (2 clocks each plus the wait states): a 386DX fetches 4 bytes a
# cycle and moves a dword in one, a 386SX 2 bytes and a dword in two.
MACHINES = (
    # name, MHz, bus bytes, wait states
    ("386DX/33", 33, 4, 0),
    ("386SX/16", 16, 2, 0),
    ("386SX/16 1 ws", 16, 2, 1),
)


def I(clocks, size, *data):
    return (clocks, size, data)


def round_clocks(round_, machine):
    _, _, bus, ws = machine
    data = sum(max(1, d // bus) for _, _, ds in round_ for d in ds)
    code = sum(b for _, b, _ in round_) / bus
    run = sum(c for c, _, _ in round_) + ws * data
    return max(run, (code + data) * (2 + ws))


# Code outside the passes (compiled code with its prefixes, the driver's
# checks): OTHER_CPI_386 clocks an instruction on a 386DX/33; its bytes (3.5
# an instruction) and data (0.6 transfers, a third of them dwords) go through
# the bus as above.
def other_clocks(instructions, machine):
    _, _, bus, ws = machine
    per = max(OTHER_CPI_DX + ws * 0.6,
              (3.5 / bus + 0.6 * (1 if bus == 4 else 4 / 3)) * (2 + ws))
    return instructions * per


# One XMS move of 256 bytes: XMS_MOVE_CLOCKS_386 on a 386DX/33, of which the
# copy is 64 dwords by REP MOVSD (4 clocks, a read and a write each); the rest
# (the far call, the handle and range checks) is taken as other code.
def move_clocks(machine):
    copy_dx = 64 * 4
    checks = (MOVE_CLOCKS_DX - copy_dx) / OTHER_CPI_DX
    return other_clocks(checks, machine) + 64 * round_clocks([I(4, 0, 4, 4)], machine)


# -- the plain passes, one round each: (instructions, samples) ---------------
LOOP = [I(2, 3), I(7, 2)]  # ADD SI,imm8; JNZ taken


def project_voices(n):
    # load, XOR, MOV, AND; then load, XOR, ADD, SBB, AND, ADD a voice; SUB, ADC
    out = [I(4, 5, 4), I(2, 3), I(2, 3), I(2, 3)]
    for k in range(1, n):
        out += [I(4, 5, 4), I(2, 3), I(2, 3), I(2, 2 if k == 1 else 3), I(2, 3), I(2, 3)]
    return out + [I(2, 3), I(2, 3)]


def project_8(n):
    if n == 1:  # the biased copy, 32 samples a round
        return [I(4, 5, 4), I(2, 3), I(2, 4, 4)] * 8 + LOOP, 32
    group = project_voices(n) + [
        I(4, 4, 1), I(3, 4), I(4, 4, 1), I(2, 4, 2), I(3, 4), I(4, 4, 1),
        I(3, 4), I(2, 2), I(2, 2), I(4, 4, 1), I(2, 4, 2)]
    return group * 2 + LOOP, 8


def project_16(n):
    if n == 1:  # MOVSX, SHL, MOV a sample, 16 a round
        return [I(6, 5, 1), I(3, 3), I(2, 3, 2)] * 16 + [I(2, 3)] + LOOP, 16
    group = project_voices(n) + [I(2, 2), I(3, 5)]  # NEG, SHRD
    if n < 8:
        group += [I(2, 7)] * 2
    group += [I(3, 4)] * 2 + [I(2, 7)] * 2 + [I(3, 4), I(3, 2), I(3, 4)] + [I(2, 9, 4)] * 2
    return group * 2 + LOOP, 8


def r_8(n):  # the reference R: MOVSX and ADD a voice, 16 samples a round
    round_ = []
    for j in range(16):
        round_ += [I(6, 5, 1)] + [I(6, 5, 1), I(2, 2)] * (n - 1) + [I(4, 4, 1)]
        if j % 2:
            round_.append(I(2, 4, 2))
    return round_ + LOOP, 16


def r_16(n):
    round_ = []
    for j in range(16):
        round_ += [I(6, 5, 1)] + [I(6, 5, 1), I(2, 2)] * (n - 1) + [I(3, 3), I(2, 3, 2)]
    return round_ + [I(2, 3)] + LOOP, 16


def f_voices(n, mask):  # F: load, XOR, MOV, AND, SHR (, AND), ADD, ADD a voice
    out = [I(4, 5, 4), I(2, 3), I(2, 3), I(2, 3), I(3, 4)] + [I(2, 3)] * mask
    for _ in range(1, n):
        out += [I(4, 5, 4), I(2, 3), I(2, 3), I(2, 3), I(3, 4)] + [I(2, 3)] * mask + [I(2, 3)] * 2
    return out


def f_8(n):
    if n == 1:
        return project_8(1)
    group = f_voices(n, 0) + [
        I(4, 4, 1), I(3, 4), I(4, 4, 1), I(3, 4), I(2, 3), I(4, 4, 1),
        I(2, 5, 2), I(3, 4), I(4, 4, 1), I(2, 5, 2)]
    return group * 4 + LOOP, 16


def f_16(n):
    if n == 1:  # R's kernel, 32 samples a round
        return [I(6, 5, 1), I(3, 3), I(2, 3, 2)] * 32 + [I(2, 3)] + LOOP, 32
    mask = 1 if n <= 3 else 0
    group = f_voices(n, mask)
    if not mask:
        group += [I(2, 3), I(3, 4), I(3, 4), I(2, 3)]
    if n < 8:
        group += [I(2, 7)] * 2
    group += [I(3, 4)] * 2 + [I(2, 7)] * 2 + [I(3, 4), I(3, 2), I(3, 4)] + [I(2, 10, 4)] * 2
    return group * 4 + LOOP, 16


PASSES = {
    ("project", 8): project_8, ("project", 16): project_16,
    ("R", 8): r_8, ("R", 16): r_16, ("F", 8): f_8, ("F", 16): f_16,
}


def pass_cost(who, bits, n, machine):
    """Clocks and instructions of one block's pass with n voices."""
    if n == 0 or (who, bits) not in PASSES:
        return 0.0, 0.0
    round_, samples = PASSES[(who, bits)](min(n, 8))
    rounds = 256 / samples
    scale = n / 8 if n > 8 else 1  # beyond eight voices: two passes' worth
    return rounds * round_clocks(round_, machine) * scale, rounds * len(round_) * scale


# ---------------------------------------------------------------------------
count = {}
for m in re.finditer(r"^(\d+)-bit (\d+) voices? .* ([\d.]+) instructions$", report["output"], re.M):
    count[("project", int(m[1]), int(m[2]))] = float(m[3])
before = "".join(report["before"])
for m in re.finditer(r"^case ([ARF]) 1 (\d+) (\d+) (\d+)$", before, re.M):
    count[(m[1], int(m[2]), int(m[3]))] = 18 * MS_PER_TICK * cycles / int(m[4])
# The driver's own instructions a move, which DOSBox runs natively behind a
# stub: from the references' eight bare moves (four instructions each around
# the far call, a dozen for the run), else taken as 8.
stub = 8.0
m = re.search(r"^moves8 (\d+)$", before, re.M)
if m:
    stub = max(0.0, (18 * MS_PER_TICK * cycles / int(m[1]) - 12) / 8 - 4)

print()
print("emulated instructions per cycle, side by side (R: the reference summing the voices in a")
print("register, F: the faster reference, four samples a dword, A: one chunk buffer and an accumulator)")
print("%-7s %-7s %8s %8s %8s %8s %10s %10s" %
      ("output", "voices", "project", "R", "F", "A", "project/R", "project/F"))
for bits in (8, 16):
    for v in VOICES:
        p, r, f, a = (count.get((who, bits, v)) for who in ("project", "R", "F", "A"))
        if not (p or r):
            continue
        cell = lambda x: "%8.0f" % x if x else "%8s" % "-"
        ratio = lambda x: "%10.2f" % (p / x) if p and x else "%10s" % "-"
        print("%-7s %-7d %s %s %s %s %s %s" %
              ("%d-bit" % bits, v, cell(p), cell(r), cell(f), cell(a), ratio(r), ratio(f)))

after = "".join(report["after"])
ours = re.findall(r"^(case \d+ \d+|edge \d+) (\d+)", after, re.M)
for who in ("R", "F"):
    theirs = {}
    for m in re.finditer(r"^case %s 1 (\d+) (\d+) (\d+)( \d+)?$" % who, after, re.M):
        key = "edge %s" % m[1] if m[4] else "case %s %s" % (m[1], m[2])
        theirs[key] = m[3]
    if ours and theirs:
        same = [k for k, h in ours if theirs.get(k) == h]
        print("samples: %d of %d checksums of %s's halves equal MIXCHK's%s"
              % (len(same), len(ours), who, "" if len(same) == len(ours) else
                 ", different: " + ", ".join(k for k, h in ours if theirs.get(k) != h)))

# The moves: DOSBox runs the driver natively, so its stub's instructions
# per move are taken out of the counts and the moves added by the model.
per_move = stub
block_s = {8: 256 / 22222.2, 16: 256 / 22050.0}


def plain_clocks(who, bits, v, machine):
    total = count.get((who, bits, v))
    if total is None:
        return None
    pclocks, pinstr = pass_cost(who, bits, v, machine)
    rest = total - pinstr - v * per_move
    return pclocks + other_clocks(rest, machine) + v * move_clocks(machine), pclocks


print()
print("estimate: the passes clock by clock with their bytes through the bus, the rest at %g clocks"
      % OTHER_CPI_DX)
print("an instruction on a 386DX/33 (bus-bound on a 386SX), an XMS move of 256 bytes %.0f clocks on a"
      % MOVE_CLOCKS_DX)
print("386DX/33 (%.0f on a 386SX/16, %.0f at 1 wait state); clocks of one block and its share"
      % (move_clocks(MACHINES[1]), move_clocks(MACHINES[2])))
print("(a block lasts 11.52 ms in 8-bit output, 11.61 ms in 16-bit output)")
for machine in MACHINES:
    print()
    print("%s: %-7s %-7s %18s %18s %18s %14s" % (machine[0], "output", "voices", "project", "R", "F",
                                                  "project pass"))
    for bits in (8, 16):
        for v in VOICES:
            cells = []
            project_pass = None
            for who in ("project", "R", "F"):
                c = plain_clocks(who, bits, v, machine)
                if c is None:
                    cells.append("%18s" % "-")
                    continue
                share = 100 * c[0] / (machine[1] * 1e6 * block_s[bits])
                cells.append("%9.0f %6.1f %%" % (c[0], share))
                if who == "project":
                    project_pass = c[1]
            if all(c.strip() == "-" for c in cells):
                continue
            per = "%14s" % ("%.2f a v-s" % (project_pass / 256 / v) if v and project_pass else "-")
            print("%s  %-7s %-7d %s %s %s %s" % (" " * len(machine[0]), "%d-bit" % bits, v,
                                                cells[0], cells[1], cells[2], per))

# ---------------------------------------------------------------------------
# Voices with their own volume, pan and rate (platform/dos/shaped_pass.S):
# a pass of up to four voices, per frame and voice MOV DL,[SI+0] (the
# sample), MOV or ADD EAX,[EDX*4+table] (its entry), ADD ESI,imm32 and ADC
# SI,0 (the step); per frame the sum stored (the block's first pass), added
# (the others) or, in 16-bit stereo with five voices or more, the last pass
# writing the half (ADD EAX,[sum], ADD EAX,imm32, XOR AX,imm16, MOV [half]);
# a slot without a voice is a short jump; ADD ECX and JNZ per four frames.
def shaped_pass(voices, kind):
    frame = []
    for k in range(voices):
        frame += [I(4, 3, 1), I(4, 8, 4) if k == 0 else I(6, 8, 4), I(2, 7), I(2, 3)]
    if voices < 4:
        frame.append(I(7, 2))
    if kind == "store":
        frame.append(I(2, 8, 4))
    elif kind == "add":
        frame.append(I(7, 8, 4, 4))
    else:
        frame += [I(6, 8, 4), I(2, 6), I(2, 3), I(2, 8, 4)]
    return frame * 4 + [I(2, 4), I(7, 2)], 4


# The conversions after the passes (shaped_convert.S), two frames a round.
CONVERT_LOOP = [I(2, 3), I(2, 3), I(2, 1), I(7, 2)]
CONVERT = {
    (16, "stereo"): [I(4, 4, 4), I(2, 6), I(2, 3), I(2, 4, 4)],
    (16, "mono"): [I(4, 4, 4), I(2, 4, 2)],
    (8, "stereo"): [I(4, 5, 4), I(2, 2), I(4, 2, 1), I(2, 6), I(3, 4), I(2, 2), I(4, 2, 1), I(2, 3, 2)],
    (8, "mono"): [I(4, 4, 4), I(4, 2, 1), I(2, 3, 1)],
}


def shaped_cost(bits, layout, voices, machine):
    """Clocks and instructions of the passes and the conversion of a block."""
    clocks = instructions = 0.0
    passes = (voices + 3) // 4
    for p in range(passes):
        n = min(4, voices - 4 * p)
        if p == 0:
            kind = "store"
        elif p == passes - 1 and bits == 16 and layout == "stereo":
            kind = "out"
        else:
            kind = "add"
        round_, frames = shaped_pass(n, kind)
        clocks += 256 / frames * round_clocks(round_, machine)
        instructions += 256 / frames * len(round_)
    if not (bits == 16 and layout == "stereo" and passes > 1):
        round_ = CONVERT[(bits, layout)]
        round_ = round_ * 2 + CONVERT_LOOP
        clocks += 128 * round_clocks(round_, machine)
        instructions += 128 * len(round_)
    return clocks, instructions


shaped = {}
for m in re.finditer(r"^(\d+)-bit (stereo|mono) (\d+) shaped .* ([\d.]+) instructions$", report["output"], re.M):
    shaped[(int(m[1]), m[2], int(m[3]))] = float(m[4])
moving = {}
for m in re.finditer(r"^16-bit stereo (\d+) moving .* ([\d.]+) instructions$", report["output"], re.M):
    moving[int(m[1])] = float(m[2])

# A table's fill (shaped_fill.S, 16-bit output): a pair of entries a round,
# MOV m32,r32, MOV, ADD, MOV m32,r32, ADD, then ADD DI, DEC CX, JNZ.
FILL_ROUND = [I(2, 4, 4), I(2, 3), I(2, 3), I(2, 4, 4), I(2, 3), I(2, 3), I(2, 1), I(7, 2)]


def frames_s(bits, layout):
    return 256 / 21739.0 if (bits, layout) == (8, "stereo") else block_s[bits]


if shaped:
    print()
    print("voices with their own volume, pan and rate: emulated instructions, and the block's clocks")
    print("and share (a block of 8-bit stereo lasts 11.78 ms, 21739 frames a second)")
    header = "%-14s %-7s %10s" % ("output", "voices", "emulated")
    for machine in MACHINES:
        header += " %18s" % machine[0]
    print(header)
    for (bits, layout, v), total in sorted(shaped.items(), key=lambda x: (-x[0][0], x[0][1], x[0][2])):
        line = "%-14s %-7d %10.0f" % ("%d-bit %s" % (bits, layout), v, total)
        for machine in MACHINES:
            pclocks, pinstr = shaped_cost(bits, layout, v, machine)
            clocks = pclocks + other_clocks(total - pinstr - v * per_move, machine) + v * move_clocks(machine)
            line += " %9.0f %6.1f %%" % (clocks, 100 * clocks / (machine[1] * 1e6 * frames_s(bits, layout)))
        print(line)
    if moving:
        print()
        print("every voice's pan changed every block (16-bit stereo): the tables' fill clock by clock")
        print("(%.2f clocks an entry on a 386DX/33), the setters and the rest at the average rate"
              % (round_clocks(FILL_ROUND, MACHINES[0]) / 2))
        for v, total in sorted(moving.items()):
            base = shaped.get((16, "stereo", v))
            if base is None:
                continue
            line = "%-14s %-7d %10.0f" % ("16-bit stereo", v, total)
            for machine in MACHINES:
                pclocks, pinstr = shaped_cost(16, "stereo", v, machine)
                fill = v * 128 * round_clocks(FILL_ROUND, machine)
                rest = total - pinstr - v * 128 * len(FILL_ROUND) - v * per_move
                clocks = pclocks + fill + other_clocks(rest, machine) + v * move_clocks(machine)
                line += " %9.0f %6.1f %%" % (clocks, 100 * clocks / (machine[1] * 1e6 * block_s[16]))
            print(line)
