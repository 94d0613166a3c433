#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small libraries (whole, and
damaged in the ways that matter) for libfile and soundlib, BLASTER strings for
blaster, small modules (whole, damaged and hostile) for mod. Run it again after changing it; the files it writes are kept in the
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


def module(samples, orders, patterns, tag=b"M.K.", channels=4, song_length=None):
    """A module as the trackers write it: samples are (data, volume,
    finetune, loop start, loop length) in words; patterns lists of (row,
    channel, sample, period, effect, parameter)."""
    count = 31 if tag else 15
    head = b"fuzz".ljust(20, b"\0")
    for i in range(count):
        data, volume, finetune, loop_start, loop_length = (
            samples[i] if i < len(samples) else (b"", 0, 0, 0, 1))
        head += b"".ljust(22, b"\0") + struct.pack(">HBBHH", len(data) // 2, finetune, volume,
                                                    loop_start, loop_length)
    length = len(orders) if song_length is None else song_length
    head += bytes([length, 127 if tag else 120]) + bytes(orders).ljust(128, b"\0") + tag
    for cells in patterns:
        rows = bytearray(64 * channels * 4)
        for row, channel, sample, period, effect, param in cells:
            at = (row * channels + channel) * 4
            rows[at:at + 4] = bytes([(sample & 0xF0) | (period >> 8), period & 0xFF,
                                     (sample & 15) << 4 | effect, param])
        head += bytes(rows)
    return head + b"".join(s[0] for s in samples)


def modules():
    wave = bytes((i * 8) & 0xFF for i in range(64))
    burst = pattern(600, 9)
    samples = [(wave, 64, 0, 0, 32), (burst, 48, 5, 0, 1)]
    every = [(0, 0, 1, 428, 0x0, 0x37), (1, 1, 2, 214, 0x1, 0x10), (2, 2, 1, 856, 0x2, 0x20),
             (3, 3, 2, 320, 0x3, 0x08), (4, 0, 0, 300, 0x5, 0x21), (5, 1, 1, 400, 0x4, 0x8F),
             (6, 2, 0, 0, 0x6, 0x11), (7, 3, 2, 500, 0x7, 0x4C), (8, 0, 2, 428, 0x9, 0xFF),
             (9, 1, 0, 0, 0xA, 0x0F), (10, 2, 0, 0, 0xC, 0x70), (11, 3, 1, 113, 0xE, 0x1F),
             (12, 0, 0, 0, 0xE, 0x60), (13, 0, 0, 0, 0xE, 0x63), (14, 1, 1, 428, 0xE, 0x93),
             (15, 2, 2, 428, 0xE, 0xD9), (16, 3, 0, 0, 0xE, 0xEF), (17, 0, 1, 0, 0xE, 0xC0),
             (18, 1, 0, 0, 0xE, 0x4F), (19, 2, 0, 0, 0xE, 0x7F), (20, 3, 0, 0, 0xF, 0x00),
             (21, 0, 0, 0, 0xF, 0xFF), (22, 1, 0, 0, 0xF, 0x01), (23, 2, 0, 0, 0xD, 0x99),
             (24, 3, 0, 0, 0xB, 0x7F)]
    whole = module(samples, [0, 1, 0], [every, [(0, 0, 1, 428, 0xD, 0x32)]])
    yield "whole", whole
    yield "eight", module(samples, [0], [every + [(30, 7, 1, 214, 0xB, 0)]], b"8CHN", 8)
    yield "six", module(samples, [0], [every], b"6CHN", 6)
    yield "flt8", module(samples, [0, 2], [every, every, [], []], b"FLT8", 4)
    yield "old", module(samples[:1], [0], [every[:8]], b"", 4)
    # Damaged and hostile.
    yield "truncated_header", whole[:1000]
    yield "truncated_patterns", whole[:1084 + 1500]
    yield "truncated_samples", whole[:-300]
    yield "tag_only", whole[:1084]
    yield "unknown_tag", whole[:1080] + b"XYZW" + whole[1084:]
    yield "lengths_past_file", module([(wave, 64, 0, 0, 32), (pattern(40, 3), 64, 0, 0, 1)],
                                      [0], [every])[:-20] + b""
    big = bytearray(whole)
    big[20 + 22:20 + 24] = struct.pack(">H", 0xFFFF)
    yield "sample_huge", bytes(big)
    loops = bytearray(whole)
    loops[20 + 26:20 + 30] = struct.pack(">HH", 0x7000, 0x7000)
    loops[50 + 26:50 + 30] = struct.pack(">HH", 10, 0xFFFF)
    yield "loops_past_sample", bytes(loops)
    orders = bytearray(whole)
    orders[952:952 + 4] = bytes([0, 90, 127, 1])
    orders[950] = 4
    yield "orders_past_patterns", bytes(orders)
    garbage = bytearray(whole)
    garbage[952 + 10:952 + 128] = bytes([0x7E] * 118)
    yield "orders_garbage", bytes(garbage)
    yield "song_length_zero", module(samples, [0], [every], song_length=0)
    yield "song_length_200", module(samples, [0], [every], song_length=200)
    yield "period_zero", module(samples, [0], [[(0, 0, 1, 0, 0x3, 0x10), (1, 0, 0, 0, 0x0, 0x37),
                                               (2, 0, 0, 0xFFF, 0x1, 0xFF), (3, 0, 0, 1, 0x4, 0xFF)]])
    yield "speed_zero", module(samples, [0], [[(0, 0, 1, 428, 0xF, 0x00), (1, 0, 0, 0, 0xE, 0xEF)]])
    yield "sample_numbers_high", module(samples, [0], [[(0, 0, 0xFF, 428, 0, 0), (1, 1, 31, 428, 0, 0)]])
    yield "old_hostile", module(samples[:1], [5], [[]], b"", 4)[:700]
    yield "loop_forever", module(samples, [0, 1], [[(5, 0, 0, 0, 0xE, 0x60), (6, 0, 0, 0, 0xE, 0x6F),
                                                    (6, 1, 0, 0, 0xE, 0x60), (7, 1, 0, 0, 0xB, 0)],
                                                   [(0, 0, 0, 0, 0xB, 0x00)]])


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
    for name, data in modules():
        write("mod", name + ".mod", data)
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
