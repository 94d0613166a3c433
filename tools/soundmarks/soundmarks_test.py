#!/usr/bin/env python3
"""soundmarks_test.py WORK: a recording with a 2000 Hz burst twice and a
60 Hz hum once at known times, its spectrogram drawn by sox, and the marked
picture checked pixel by pixel: the spectrogram's rows land on a logarithmic
axis where 60 Hz stands apart from the bottom, both bursts get a bar and a
line, a key press its line, a sound below the threshold nothing, and nothing
is drawn before 0 s (which a wrong PNG decoding of sox's picture would
scramble as well)."""

import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soundmarks  # noqa: E402

work = sys.argv[1]
os.makedirs(work, exist_ok=True)
os.chdir(work)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


# 4 s at 22050 Hz: 2000 Hz at 1.0-1.5 s and 2.5-3.0 s, 60 Hz at 2.0-2.5 s.
subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", "burst.wav",
                "synth", "0.5", "sine", "2000", "pad", "1", "0"], check=True)
subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", "hum.wav",
                "synth", "0.5", "sine", "60", "pad", "2", "0"], check=True)
subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", "burst2.wav",
                "synth", "0.5", "sine", "2000", "pad", "2.5", "1"], check=True)
subprocess.run(["sox", "-m", "burst.wav", "hum.wav", "burst2.wav", "-c", "2", "tone.wav"], check=True)
subprocess.run(["sox", "tone.wav", "-n", "remix", "-", "spectrogram", "-r", "-x", "400",
                "-y", "1025", "-o", "bare.png"], check=True)
figures = ("found TONE start=1.0000 seconds=0.5000 score=1.0000 level=1.000\n"
           "found HUM start=2.0000 seconds=0.5000 score=0.9900 level=1.000\n"
           "found TONE start=2.5000 seconds=0.5000 score=0.9990 level=1.000\n"
           "found GONE start=0.2000 seconds=0.5000 score=0.3000 level=1.000\n")
subprocess.run([sys.executable, soundmarks.__file__, "bare.png", "marked.png", "--seconds", "4",
                "--ref", "TONE", "--ref", "HUM", "--ref", "GONE=5000", "--key", "3.5:Q",
                "--title", "test"], input=figures.encode(), check=True)

bare = soundmarks.png_read("bare.png")
out = soundmarks.png_read("marked.png")
check((bare.width, bare.height) == (400, 1025), "sox's picture is %dx%d" % (bare.width, bare.height))


def px(img, x, y):
    i = 3 * (y * img.width + x)
    return tuple(img.pixels[i:i + 3])


def brightness(img, x, y):
    return sum(px(img, x, y))


# Layout as soundmarks draws it: three reference rows and the keys' row.
left = 8 * soundmarks.CHAR_W
row_h = soundmarks.CHAR_H + 8
top = 2 * soundmarks.CHAR_H + 12 + row_h * 4
height = 400
check(out.width == left + bare.width + 2 * soundmarks.CHAR_W, "width %d" % out.width)
check(out.height == top + height + 2 * soundmarks.CHAR_H + 16, "height %d" % out.height)


def lit_rows(x):
    """Rows of the marked spectrogram, in column x, at least half as bright
    as the brightest one there."""
    col = [brightness(out, left + x, top + y) for y in range(height)]
    peak = max(col)
    return [y for y, b in enumerate(col) if b >= peak / 2], peak


for x, hz in ((115, 2000), (225, 60)):
    rows, peak = lit_rows(x)
    want = soundmarks.y_of_frequency(hz, 22050, 30, height)
    check(peak > 300 and rows and min(rows) - 3 <= want <= max(rows) + 3,
          "%d Hz at column %d: lit rows %s, expected near %d" % (hz, x, rows[:8], want))
# 60 Hz lies well above the bottom and well below 200 Hz on the log axis.
y60 = soundmarks.y_of_frequency(60, 22050, 30, height)
check(height - 1 - y60 > 30 and y60 - soundmarks.y_of_frequency(200, 22050, 30, height) > 60,
      "60 Hz at row %d of %d" % (y60, height))

colours = soundmarks.MARK_COLOURS
for n, at in ((0, 100), (0, 250), (1, 200)):
    check(px(out, left + at, top) == colours[n], "no line at %.2f s for row %d" % (at / 100, n))
    row_y = 2 * soundmarks.CHAR_H + 12 + n * row_h + soundmarks.CHAR_H // 2
    check(px(out, left + at + 25, row_y) == colours[n], "no bar after %.2f s in row %d" % (at / 100, n))
tone_y = 2 * soundmarks.CHAR_H + 12 + soundmarks.CHAR_H // 2
check(px(out, left + 200, tone_y) != colours[0], "a TONE bar between its occurrences")
gone_y = tone_y + 2 * row_h
check(all(px(out, x, gone_y) in (soundmarks.WHITE, soundmarks.GRAY)
          for x in range(left + 10, left + bare.width)), "a sound below the threshold was marked")
key_y = tone_y + 3 * row_h
check(px(out, left + 350, key_y) == soundmarks.BLACK, "no key mark at 3.5 s")
check(px(out, left + 350, top + 1) == soundmarks.BLACK, "no key line at 3.5 s")

# A recording of no length or a bad --key is refused.
for bad in (["--seconds", "0"], ["--seconds", "4", "--key", "x"]):
    r = subprocess.run([sys.executable, soundmarks.__file__, "bare.png", "x.png"] + bad,
                       input=b"", capture_output=True)
    check(r.returncode == 2, "accepted %s" % bad)

# The writer's output reads back the same.
soundmarks.png_write("again.png", out)
again = soundmarks.png_read("again.png")
check(again.pixels == out.pixels, "PNG written and read back differs")

# Rows filtered with each of the five PNG filters (sox's pictures use only
# the first; other versions of libpng choose others) decode to the pixels.
def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


width, height = 7, 10
rows = [bytes((x * 37 + y * 91 + k * 53 + (x * y * 13) % 29) & 255 for x in range(width) for k in range(3))
        for y in range(height)]
raw = b""
prev = bytes(3 * width)
for y, row in enumerate(rows):
    ftype = y % 5
    out_row = bytearray()
    for i, v in enumerate(row):
        a = row[i - 3] if i >= 3 else 0
        b = prev[i]
        c = prev[i - 3] if i >= 3 else 0
        pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[ftype]
        out_row.append((v - pred) & 255)
    raw += bytes([ftype]) + bytes(out_row)
    prev = row
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


with open("filters.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
check(bytes(soundmarks.png_read("filters.png").pixels) == b"".join(rows), "PNG filters decoded wrongly")

for f in failures:
    print("FAIL:", f)
print("soundmarks: %s" % ("%d check(s) failed" % len(failures) if failures else "all checks passed"))
sys.exit(1 if failures else 0)
