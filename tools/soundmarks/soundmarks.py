#!/usr/bin/env python3
"""Frame a spectrogram and mark every place where the sound checker found a
sound, and when each key was pressed.

    soundcheck ... | python3 tools/soundmarks/soundmarks.py SPECTROGRAM.png OUT.png \\
        --seconds S --ref NAME [--ref ...] [--key TIME:LABEL ...] [--title TEXT]

SPECTROGRAM.png is what `sox ... spectrogram -r` writes: the bare picture,
time from left to right over S seconds, frequency from 0 at the bottom to
half the sample rate (--rate, 22050) at the top, in equal steps.  Here the
frequency axis becomes logarithmic, from --low (30 Hz) to the top, so that
a low boom (40 to 100 Hz) gets as much room as the bright sounds; the
picture is --height (400) rows high.  The more rows sox draws, the finer the
low end (run-demo.sh asks for 1025: bands of 11 Hz).

The soundcheck lines on standard input give every occurrence ("found NAME
start=S seconds=S score=X ..."). Above the spectrogram OUT.png gets one row
per reference (NAME, or NAME=SAMPLES as before): a bar over the time each
occurrence played, a dashed line down the spectrogram where it starts, and
the count and lowest score; and a row of key presses (--key TIME:LABEL,
seconds into the recording), each a line down the picture.  Occurrences
scoring below --min-corr (0.5) are not marked.  Times below 0 are never
drawn.

Only the standard library: the PNG is decoded and written here (8-bit gray,
RGB, RGBA or palette images without interlace, as sox writes them).
"""

import argparse
import math
import re
import struct
import sys
import zlib

# 5 x 7 glyphs, one 5-bit row per number, top row first, leftmost pixel in bit 4.
FONT = {
    "0": (14, 17, 19, 21, 25, 17, 14), "1": (4, 12, 4, 4, 4, 4, 14),
    "2": (14, 17, 1, 2, 4, 8, 31), "3": (31, 2, 4, 2, 1, 17, 14),
    "4": (2, 6, 10, 18, 31, 2, 2), "5": (31, 16, 30, 1, 1, 17, 14),
    "6": (6, 8, 16, 30, 17, 17, 14), "7": (31, 1, 2, 4, 8, 8, 8),
    "8": (14, 17, 17, 14, 17, 17, 14), "9": (14, 17, 17, 15, 1, 2, 12),
    "A": (14, 17, 17, 31, 17, 17, 17), "B": (30, 17, 17, 30, 17, 17, 30),
    "C": (14, 17, 16, 16, 16, 17, 14), "D": (28, 18, 17, 17, 17, 18, 28),
    "E": (31, 16, 16, 30, 16, 16, 31), "F": (31, 16, 16, 30, 16, 16, 16),
    "G": (14, 17, 16, 23, 17, 17, 15), "H": (17, 17, 17, 31, 17, 17, 17),
    "I": (14, 4, 4, 4, 4, 4, 14), "J": (7, 2, 2, 2, 2, 18, 12),
    "K": (17, 18, 20, 24, 20, 18, 17), "L": (16, 16, 16, 16, 16, 16, 31),
    "M": (17, 27, 21, 21, 17, 17, 17), "N": (17, 17, 25, 21, 19, 17, 17),
    "O": (14, 17, 17, 17, 17, 17, 14), "P": (30, 17, 17, 30, 16, 16, 16),
    "Q": (14, 17, 17, 17, 21, 18, 13), "R": (30, 17, 17, 30, 20, 18, 17),
    "S": (15, 16, 16, 14, 1, 1, 30), "T": (31, 4, 4, 4, 4, 4, 4),
    "U": (17, 17, 17, 17, 17, 17, 14), "V": (17, 17, 17, 17, 17, 10, 4),
    "W": (17, 17, 17, 21, 21, 21, 10), "X": (17, 17, 10, 4, 10, 17, 17),
    "Y": (17, 17, 17, 10, 4, 4, 4), "Z": (31, 1, 2, 4, 8, 16, 31),
    ".": (0, 0, 0, 0, 0, 12, 12), ":": (0, 12, 12, 0, 12, 12, 0),
    "-": (0, 0, 0, 31, 0, 0, 0), "=": (0, 0, 31, 0, 31, 0, 0),
    "/": (0, 1, 2, 4, 8, 16, 0), "(": (2, 4, 8, 8, 8, 4, 2),
    ")": (8, 4, 2, 2, 2, 4, 8), ",": (0, 0, 0, 0, 12, 4, 8),
    "%": (24, 25, 2, 4, 8, 19, 3), "_": (0, 0, 0, 0, 0, 0, 31),
    " ": (0, 0, 0, 0, 0, 0, 0),
}
SCALE = 2
CHAR_W = 6 * SCALE   # 5 columns and one blank
CHAR_H = 7 * SCALE

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
GRAY = (150, 150, 150)
# Bright enough for the dark spectrogram; bars above it get a black outline.
MARK_COLOURS = [(0, 220, 255), (60, 230, 60), (240, 60, 240), (255, 70, 70),
                (110, 150, 255), (255, 150, 0), (255, 255, 90), (160, 255, 200)]


class Image:
    def __init__(self, width, height, fill=WHITE):
        self.width = width
        self.height = height
        self.pixels = bytearray(bytes(fill) * (width * height))

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            i = 3 * (y * self.width + x)
            self.pixels[i:i + 3] = bytes(colour)

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.put(x, y, colour)

    def text(self, x, y, s, colour):
        for ch in s.upper():
            rows = FONT.get(ch, FONT[" "])
            for r, bits in enumerate(rows):
                for c in range(5):
                    if bits & (16 >> c):
                        self.rect(x + c * SCALE, y + r * SCALE,
                                  x + (c + 1) * SCALE, y + (r + 1) * SCALE, colour)
            x += CHAR_W

    def paste(self, other, x0, y0):
        for y in range(other.height):
            row = other.pixels[3 * y * other.width:3 * (y + 1) * other.width]
            i = 3 * ((y0 + y) * self.width + x0)
            self.pixels[i:i + len(row)] = row


def png_chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos = 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def png_read(path):
    with open(path, "rb") as f:
        data = f.read()
    idat = b""
    palette = None
    for kind, body in png_chunks(data):
        if kind == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(ctype)
    if depth != 8 or interlace or channels is None or (ctype == 3 and palette is None):
        raise ValueError("unsupported PNG (depth %d, colour type %d)" % (depth, ctype))
    raw = zlib.decompress(idat)
    stride = width * channels
    img = Image(width, height)
    prev = bytearray(stride)
    pos = 0
    for y in range(height):
        ftype = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        for x in range(width):
            px = line[x * channels:(x + 1) * channels]
            if ctype == 3:
                colour = palette[px[0]]
            elif channels <= 2:
                colour = (px[0], px[0], px[0])
            else:
                colour = tuple(px[:3])
            img.put(x, y, colour)
        prev = line
    return img


def png_write(path, img):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    stride = 3 * img.width
    raw = b"".join(b"\x00" + bytes(img.pixels[y * stride:(y + 1) * stride])
                   for y in range(img.height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", img.width, img.height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def read_found(stream):
    """Occurrences by name: lists of (start, seconds, score)."""
    found = {}
    for line in stream:
        m = re.match(r"^found (\S+) start=(\S+) seconds=(\S+) score=(\S+)", line)
        if m:
            found.setdefault(m.group(1), []).append(
                (float(m.group(2)), float(m.group(3)), float(m.group(4))))
    return found


def log_axis(picture, rate, low, height):
    """The picture with its rows remapped from equal steps of frequency to a
    logarithmic scale from `low` to half the rate, `height` rows high."""
    nyquist = rate / 2
    out = Image(picture.width, height)
    stride = 3 * picture.width
    for y in range(height):
        # Row 0 is the top: the highest frequency.
        f = low * (nyquist / low) ** ((height - 1 - y) / (height - 1))
        src = picture.height - 1 - int(round(f / nyquist * (picture.height - 1)))
        src = min(max(src, 0), picture.height - 1)
        out.pixels[y * stride:(y + 1) * stride] = picture.pixels[src * stride:(src + 1) * stride]
    return out


def y_of_frequency(f, rate, low, height):
    nyquist = rate / 2
    return height - 1 - int(round(math.log(f / low) / math.log(nyquist / low) * (height - 1)))


def main(argv):
    p = argparse.ArgumentParser(prog="soundmarks.py")
    p.add_argument("spectrogram")
    p.add_argument("out")
    p.add_argument("--seconds", type=float, required=True, help="length of the recording")
    p.add_argument("--rate", type=float, default=22050, help="sample rate of the recording")
    p.add_argument("--low", type=float, default=30, help="lowest frequency shown (Hz)")
    p.add_argument("--height", type=int, default=400, help="rows of the spectrogram")
    p.add_argument("--ref", action="append", default=[], metavar="NAME")
    p.add_argument("--key", action="append", default=[], metavar="TIME:LABEL")
    p.add_argument("--min-corr", type=float, default=0.5)
    p.add_argument("--title", default="")
    args = p.parse_args(argv)
    if args.seconds <= 0 or not 0 < args.low < args.rate / 2 or args.height < 50:
        p.error("bad --seconds, --low or --height")

    names = []
    for ref_arg in args.ref:
        name = ref_arg.partition("=")[0]
        if not name:
            p.error("bad --ref %s (NAME)" % ref_arg)
        names.append(name)
    keys = []
    for key_arg in args.key:
        when, sep, label = key_arg.partition(":")
        try:
            keys.append((float(when), label))
        except ValueError:
            p.error("bad --key %s (TIME:LABEL)" % key_arg)
        if not sep:
            p.error("bad --key %s (TIME:LABEL)" % key_arg)
    found = read_found(sys.stdin)
    picture = log_axis(png_read(args.spectrogram), args.rate, args.low, args.height)

    left, right, row_h = 8 * CHAR_W, 2 * CHAR_W, CHAR_H + 8
    rows = len(names) + (1 if keys else 0)
    top = 2 * CHAR_H + 12 + row_h * rows
    bottom = 2 * CHAR_H + 16
    img = Image(left + picture.width + right, top + picture.height + bottom)
    img.paste(picture, left, top)
    px_per_s = picture.width / args.seconds

    def x_of(t):
        return left + int(round(max(0.0, t) * px_per_s))

    img.text(left, 6, args.title, BLACK)

    # Time axis: a tick every second (every 5 s on long recordings), from 0.
    step = 1 if args.seconds <= 20 else 5
    y_axis = top + picture.height
    t = 0
    while t <= args.seconds:
        x = x_of(t)
        img.rect(x, y_axis, x + 1, y_axis + 6, BLACK)
        label = "%d" % t
        img.text(x - len(label) * CHAR_W // 2, y_axis + 9, label, BLACK)
        t += step
    img.text(left + picture.width - 7 * CHAR_W, y_axis + 12 + CHAR_H, "SECONDS", BLACK)

    # Frequency axis, logarithmic.
    for hz, label in ((50, "50"), (100, "100"), (200, "200"), (500, "500"), (1000, "1K"),
                      (2000, "2K"), (5000, "5K"), (10000, "10K")):
        if not args.low <= hz <= args.rate / 2:
            continue
        y = top + y_of_frequency(hz, args.rate, args.low, picture.height)
        img.rect(left - 6, y, left, y + 1, BLACK)
        img.text(left - 8 - len(label) * CHAR_W, y - CHAR_H // 2, label, BLACK)
    img.text(4, y_axis + 9, "HZ", BLACK)

    def dashed(x, colour, dash):
        for yy in range(top, top + picture.height):
            if (yy - top) % (2 * dash) < dash:
                img.put(x, yy, colour)
                img.put(x + 1, yy, colour)

    # One row per reference, a bar and a line for every occurrence.
    for n, name in enumerate(names):
        colour = MARK_COLOURS[n % len(MARK_COLOURS)]
        y = 2 * CHAR_H + 12 + n * row_h
        heard = [o for o in found.get(name, []) if o[2] >= args.min_corr]
        if not heard:
            img.text(4, y, name[:7], GRAY)
            img.text(left, y, "NOT FOUND", GRAY)
            continue
        for start, seconds, _ in heard:
            x0, x1 = x_of(start), min(x_of(start + seconds), left + picture.width)
            if x1 > x0:
                img.rect(x0, y + 1, x1, y + CHAR_H - 1, BLACK)
                img.rect(x0 + 1, y + 2, x1 - 1, y + CHAR_H - 2, colour)
            if start <= args.seconds:
                dashed(x_of(start), colour, 6)
        # The name in the margin; the count and lowest score after the last
        # bar, or before the first, where they fit.
        img.text(4, y, name[:7], BLACK)
        label = "%dX, SCORE %.2f+" % (len(heard), min(o[2] for o in heard))
        width = len(label) * CHAR_W
        after = x_of(max(o[0] + o[1] for o in heard)) + 6
        before = x_of(min(o[0] for o in heard)) - 6
        if after + width <= img.width:
            img.text(after, y, label, BLACK)
        elif before - width >= left:
            img.text(before - width, y, label, BLACK)

    # Key presses.
    if keys:
        y = 2 * CHAR_H + 12 + len(names) * row_h
        img.text(4, y, "KEYS", BLACK)
        for when, label in keys:
            if not 0 <= when <= args.seconds:
                continue
            x = x_of(when)
            img.rect(x - 1, y, x + 2, y + CHAR_H, BLACK)
            img.text(x + 4, y, label, BLACK)
            dashed(x, BLACK, 2)

    png_write(args.out, img)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
