#!/usr/bin/env python3
"""soundmarks_test.py WORK: a recording with a tone burst at a known time, its
spectrogram drawn by sox, and the marked picture checked pixel by pixel:
the spectrogram is pasted unchanged apart from the mark, the mark and the bar
are where the time says, a sound below the threshold gets neither, and the
tone is where its frequency and time put it (which a wrong PNG decoding of
sox's picture would scramble)."""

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


# 4 s at 22050 Hz: silence, 0.5 s of 2000 Hz from 1.0 s on, silence.
subprocess.run(["sox", "-n", "-r", "22050", "-c", "2", "-b", "16", "tone.wav",
                "synth", "0.5", "sine", "2000", "pad", "1", "2.5"], check=True)
subprocess.run(["sox", "tone.wav", "-n", "remix", "-", "spectrogram", "-r", "-x", "400",
                "-y", "200", "-o", "bare.png"], check=True)
figures = "ref.TONE.corr 0.9\nref.TONE.time 1.0\nref.TONE.factor 1.0\nref.GONE.corr 0.05\nref.GONE.time 2.0\n"
subprocess.run([sys.executable, soundmarks.__file__, "bare.png", "marked.png", "--seconds", "4",
                "--ref", "TONE=11025", "--ref", "GONE=5000", "--title", "test"],
               input=figures.encode(), check=True)

bare = soundmarks.png_read("bare.png")
out = soundmarks.png_read("marked.png")
check((bare.width, bare.height) == (400, 200), "sox's picture is %dx%d" % (bare.width, bare.height))


def px(img, x, y):
    i = 3 * (y * img.width + x)
    return tuple(img.pixels[i:i + 3])


def brightness(img, x, y):
    return sum(px(img, x, y))


# The tone: bright at 2 kHz between 1.0 and 1.5 s (columns 100-150), dark
# elsewhere in time and far from 2 kHz.
y_tone = bare.height - 1 - round(2000 / 11025 * (bare.height - 1))
lit = min(brightness(bare, x, y) for x in range(110, 141) for y in (y_tone - 1, y_tone, y_tone + 1)
          if max(brightness(bare, x, yy) for yy in (y_tone - 1, y_tone, y_tone + 1)) == brightness(bare, x, y))
dark_time = max(brightness(bare, x, y_tone) for x in range(250, 390))
dark_freq = max(brightness(bare, x, 20) for x in range(110, 141))
check(lit > 3 * max(dark_time, dark_freq, 30),
      "tone not where expected: lit %d, other times %d, other frequencies %d" % (lit, dark_time, dark_freq))

# Layout as soundmarks draws it: two reference rows above the spectrogram.
left = 8 * soundmarks.CHAR_W
row_h = soundmarks.CHAR_H + 8
top = 2 * soundmarks.CHAR_H + 12 + row_h * 2
check(out.width == left + bare.width + 2 * soundmarks.CHAR_W, "width %d" % out.width)
mark_x = left + 100  # 1.0 s at 100 pixels a second
colour = soundmarks.MARK_COLOURS[0]
changed = [(x, y) for y in range(bare.height) for x in range(bare.width)
           if px(out, left + x, top + y) != px(bare, x, y)]
check(changed and all(left + x in (mark_x, mark_x + 1) for x, y in changed),
      "the spectrogram changed outside the mark: %s" % changed[:5])
check(px(out, mark_x, top) == colour and px(out, mark_x + 1, top) == colour, "no mark at 1.0 s")
row_y = 2 * soundmarks.CHAR_H + 12 + soundmarks.CHAR_H // 2
check(px(out, left + 125, row_y) == colour, "no bar over 1.0-1.5 s")
check(px(out, left + 160, row_y) != colour, "the bar runs past 1.5 s")
gone_y = row_y + row_h
check(all(px(out, x, gone_y) in (soundmarks.WHITE, soundmarks.GRAY)
          for x in range(left + 200, left + bare.width)), "a sound below the threshold was marked")
check(all(px(out, left + 200, top + y) == px(bare, 200, y) for y in range(bare.height)),
      "a line at 2.0 s for the sound not found")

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
