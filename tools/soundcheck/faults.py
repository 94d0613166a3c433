#!/usr/bin/env python3
"""Runs soundcheck on a recording, then on two damaged copies of it, which
must fail the same checks.

    python3 tools/soundcheck/faults.py SOUNDCHECK CAPTURE.wav [soundcheck options...]

The recording must pass. The copies show that the checks would catch the
faults a mixer or a card can make, in this very recording:
  - level: the longest sound heard whole is mixed at 1.25 times its level
    (its reference, scaled as the card scales a voice, is added once more at
    a quarter of that);
  - block: one block of 256 output samples in the middle of that sound is
    lost, the card playing the block before it again.
Exit status 0 when the recording passes and both copies fail, 1 otherwise;
2 on bad usage. The damaged copies are left beside the recording.
"""

import re
import subprocess
import sys
import wave
from array import array

BLOCK = 256


def run(soundcheck, capture, options):
    r = subprocess.run([soundcheck, capture] + options, capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def references(options):
    refs = {}
    for i, word in enumerate(options):
        if word == "--ref" and i + 1 < len(options):
            name, _, path = options[i + 1].partition("=")
            path, _, rate = path.partition("@")
            refs[name] = (path, rate)
    return refs


def read_wav(path):
    with wave.open(path, "rb") as w:
        params = w.getparams()
        data = array("h", w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        data.byteswap()
    return params, data


def write_wav(path, params, data):
    out = array("h", data)
    if sys.byteorder != "little":
        out.byteswap()
    with wave.open(path, "wb") as w:
        w.setparams(params)
        w.writeframes(out.tobytes())


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    soundcheck, capture, options = argv[0], argv[1], argv[2:]
    rc, text = run(soundcheck, capture, options)
    sys.stdout.write(text)
    if rc != 0:
        print("faults: the recording itself fails its checks")
        return 1
    bits = int(re.search(r"^model\.bits (\d+)$", text, re.M).group(1))
    found = []
    for m in re.finditer(r"^found (\S+) start=(\S+) seconds=(\S+) score=\S+ .* cut=0$", text, re.M):
        found.append((float(m.group(3)), m.group(1), float(m.group(2))))
    refs = references(options)
    found = [f for f in found if f[1] in refs and not refs[f[1]][1]]
    if not found:
        print("faults: no sound heard whole to damage")
        return 1
    seconds, name, start = max(found)
    params, data = read_wav(capture)
    channels, rate = params.nchannels, params.framerate
    with open(refs[name][0], "rb") as f:
        sound = [b - 256 if b > 127 else b for b in f.read()]
    scale = 32 if bits == 16 else 256

    level = array("h", data)
    first = round(start * rate)
    for i, s in enumerate(sound):
        for ch in range(channels):
            k = (first + i) * channels + ch
            if k < len(level):
                level[k] = max(-32768, min(32767, level[k] + round(s * scale / 4)))
    block = array("h", data)
    at = (first + round(seconds * rate / 2)) * channels
    block[at:at + BLOCK * channels] = data[at - BLOCK * channels:at]

    failed = 0
    for what, copy in (("level", level), ("block", block)):
        path = capture.rsplit(".", 1)[0] + "-" + what + ".wav"
        write_wav(path, params, copy)
        rc, text = run(soundcheck, path, options)
        caught = re.findall(r"^failed (.*)$", text, re.M)
        if rc == 1:
            print("faults: %s %s: caught (%s)" % (name, what, "; ".join(caught)))
        else:
            print("faults: %s %s at %.3f s NOT caught (exit %d)" % (name, what, start, rc))
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
