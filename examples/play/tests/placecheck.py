#!/usr/bin/env python3
"""Checks where and how a sound was played in a recording of PLAY.

    placecheck.py capture.wav SOUND.RAW [--left-only] [--level RATIO [--scale S]]
                  [--stretch N] [--soundcheck PATH [--factors LO-HI] [--played-at HZ]]

The recording is DOSBox's: 16-bit stereo.  The sound is the raw signed 8-bit
file that was played.  Each check prints what it measured and the script
exits with 1 when one fails:

  --left-only    the right channel holds less than 1/1000 of the left one's
                 energy, and the left one holds the sound;
  --level RATIO  the recording's level (root mean square over the sound's
                 span) is RATIO times that of the sound played as recorded,
                 within 5 % (the card's full level: 8-bit sample s is heard as
                 s * 32 in 16-bit output and as s * 256 in 8-bit output:
                 --scale, default 32);
  --stretch N    the sound's span (first to last sample above 1/8 of the
                 peak) is N times its length in the file, within 3 %;
  --soundcheck   the sound checker finds the sound (taken N times as long,
                 each sample repeated, with --stretch N) in the recording; a
                 long sound needs a narrow --factors (its default search
                 steps past 1.0 for a sound of more than a second); --model
                 tells it the card's rate and sample width where they are not
                 the recording's (8-bit high-speed stereo: 21739 Hz a channel);
                 --played-at HZ: the sound was played at HZ, each output
                 sample holding the sound's sample at its position (in place
                 of the sound taken N times as long, which fits only a card
                 whose rate is N times HZ).
"""
import argparse
import math
import os
import struct
import subprocess
import sys
import wave


def read_capture(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 2 or w.getsampwidth() != 2:
            sys.exit("placecheck: %s is not 16-bit stereo" % path)
        rate = w.getframerate()
        data = w.readframes(w.getnframes())
    values = struct.unpack("<%dh" % (len(data) // 2), data)
    return rate, values[0::2], values[1::2]


def read_raw(path):
    with open(path, "rb") as f:
        return [b - 256 if b > 127 else b for b in f.read()]


def span(samples):
    peak = max(abs(s) for s in samples)
    if peak == 0:
        return 0, 0
    above = [i for i, s in enumerate(samples) if abs(s) > peak / 8]
    return above[0], above[-1] + 1


def energy(samples):
    return sum(s * s for s in samples)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("capture")
    p.add_argument("raw")
    p.add_argument("--left-only", action="store_true")
    p.add_argument("--level", type=float)
    p.add_argument("--stretch", type=int, default=1)
    p.add_argument("--scale", type=float, default=32.0,
                   help="the recording's value of a sample 1 played as recorded")
    p.add_argument("--soundcheck")
    p.add_argument("--model", default="",
                   help="how the card played, for the sound checker (e.g. '--rate 21739 --bits 8')")
    p.add_argument("--factors", help="rate factors the sound checker searches (its own default)")
    p.add_argument("--played-at", type=int, help="the rate (Hz) the sound was played at")
    a = p.parse_args()

    rate, left, right = read_capture(a.capture)
    sound = read_raw(a.raw)
    failed = []
    el, er = energy(left), energy(right)
    mono = [l if abs(l) >= abs(r) else r for l, r in zip(left, right)]
    start, end = span(mono)
    print("recording: %d frames at %d Hz; energy left %.4g, right %.4g; sound from %d to %d"
          % (len(left), rate, el, er, start, end))
    if end == start:
        print("FAIL: no sound in the recording")
        return 1

    if a.left_only:
        ratio = er / el if el else float("inf")
        ok = ratio < 1e-3
        print("left only: right / left energy %.2e %s" % (ratio, "ok" if ok else "FAIL"))
        if not ok:
            failed.append("left-only")

    if a.stretch:
        s0, s1 = span(sound)
        want = (s1 - s0) * a.stretch
        got = end - start
        ok = abs(got - want) <= 0.03 * want
        print("span: %d frames, %d wanted (%d x %d) %s"
              % (got, want, s1 - s0, a.stretch, "ok" if ok else "FAIL"))
        if not ok:
            failed.append("stretch")

    if a.level is not None:
        channel = left if el >= er else right
        got = math.sqrt(energy(channel[start:end]) / (end - start))
        s0, s1 = span(sound)
        full = a.scale * math.sqrt(energy(sound[s0:s1]) / (s1 - s0))
        ratio = got / full
        ok = abs(ratio - a.level) <= 0.05 * a.level
        print("level: %.1f against %.1f at full level: %.3f, %.3f wanted %s"
              % (got, full, ratio, a.level, "ok" if ok else "FAIL"))
        if not ok:
            failed.append("level")

    if a.soundcheck:
        ref = a.raw
        if a.played_at:
            ref = "%s@%d" % (a.raw, a.played_at)
        elif a.stretch != 1:
            ref = "stretched.raw"
            with open(a.raw, "rb") as f:
                data = f.read()
            with open(ref, "wb") as f:
                f.write(bytes(b for b in data for _ in range(a.stretch)))
        name = os.path.splitext(os.path.basename(a.raw))[0].upper()
        command = [a.soundcheck, a.capture, "--ref", "%s=%s" % (name, ref),
                   "--expect", "%s:0.9" % name]
        if a.played_at:
            command += ["--hold"]
        if a.factors:
            command += ["--factors", a.factors]
        command += a.model.split()
        r = subprocess.run(command)
        if r.returncode != 0:
            failed.append("soundcheck")

    if failed:
        print("FAILED: " + ", ".join(failed))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
