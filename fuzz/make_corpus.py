#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small libraries (whole, and
damaged in the ways that matter) for libfile and soundlib, BLASTER strings for
blaster. Run it again after changing it; the files it writes are kept in the
tree."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def pattern(n, seed):
    return bytes((seed + i * 31 + (i >> 8)) & 0xFF for i in range(n))


def library(entries):
    """Count, directory and data back to back, as veldar writes a library."""
    head = struct.pack("<h", len(entries))
    start = 2 + 16 * len(entries)
    directory = b""
    for key, data in entries:
        directory += key.ljust(8, b"\0")[:8] + struct.pack("<II", start, len(data))
        start += len(data)
    return head + directory + b"".join(data for _, data in entries)


def patched(data, offset, value):
    data = bytearray(data)
    data[offset:offset + 4] = struct.pack("<I", value)
    return bytes(data)


def libraries():
    three = library([(b"BOOM", pattern(100, 1)), (b"ODD", pattern(333, 2)),
                     (b"TAIL", pattern(50, 3))])
    yield "empty", library([])
    yield "one", library([(b"A", pattern(7, 9))])
    yield "three", three
    yield "keys", library([(b"GUNS", pattern(10, 1)), (b"GU", pattern(11, 2)),
                           (b"GUN", pattern(12, 3)), (b"MACHINEG", pattern(13, 4)),
                           (b"JET", pattern(14, 5)), (b"JET", pattern(15, 6)),
                           (b"a-1", pattern(16, 7)), (b"", pattern(3, 8))])
    yield "zero_size", library([(b"NONE", b""), (b"SOME", pattern(5, 1))])
    yield "big_block", library([(b"BIG", pattern(5000, 4)), (b"SMALL", pattern(1, 5))])
    # Damaged: each the way a reader must refuse without reading outside.
    yield "zero_bytes", b""
    yield "one_byte", b"\x02"
    yield "negative_count", b"\xff\xff" + three[2:]
    yield "short_directory", b"\x03\x00" + three[2:2 + 2 * 16]
    yield "half_record", three[:2 + 16 + 7]
    yield "past_end", patched(three, 2 + 16 + 12, 334)
    yield "start_beyond", patched(three, 2 + 16 + 8, len(three) + 1)
    yield "wraps_around", patched(patched(three, 2 + 32 + 8, 0xFFFFFFF0), 2 + 32 + 12, 0x20)
    yield "end_exactly", patched(patched(three, 2 + 8, len(three)), 2 + 12, 0)
    yield "count_too_big", b"\xff\x7f" + three[2:]


BLASTER = [
    "A220 I5 D1 H5 P330 T6", "a220 i7 d1", "T6 D3 I10 A240", "I5 D1 H5", "A220 D1 H5",
    "A220 I5 D1 H", "A I5 D1", "A220 I010 D08", "A0x220 I5 D1", "A220,I5,D1",
    "P3D0 A220 I5 D1", "H5 T6 A2D0 I7 D1", "A220 I0x0A D1", "A220 I99999999999 D1",
    "A220 I-5 D1", "A220 I+-5 D1", "A220 Ixyz D1", "A1FFFF I5 D1", "",
    "A220 I5 D1 P" + "3" * 112 + " H6 T6", "A" + "0" * 125 + "1 I5 D1",
]


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def main():
    # One corpus for both library readers (libfile and soundlib).
    for name, data in libraries():
        write("library", name + ".snd", data)
    # First byte: the letter (its value modulo 9 in "AIDHPT\0aZ") and, in bit 7,
    # the hexadecimal form for blaster_read_field.
    for i, text in enumerate(BLASTER):
        selector = bytes([(i % 9) | (0x80 if i % 2 else 0)])
        write("blaster", "%02d.txt" % i, selector + text.encode())


if __name__ == "__main__":
    main()
