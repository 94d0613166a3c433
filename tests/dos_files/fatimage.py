#!/usr/bin/env python3
"""Write a 160 KB FAT12 floppy image, optionally with files on it.

    fatimage.py IMAGE [--fill BYTES] [NAME=HOSTFILE ...]

--fill puts a file FILLER.BIN of that many bytes on the disk first, so that
only the rest of its 313 clusters of 512 bytes stays free: a small disk that a
test can fill. DOSBox mounts it with `IMGMOUNT A IMAGE -t floppy`.

    fatimage.py --extract IMAGE NAME OUTFILE

copies a file from the root folder of such an image (or any FAT12 image with
one sector per cluster) back to the host.
"""

import struct
import sys

SECTOR = 512
TOTAL_SECTORS = 320          # 40 tracks, 1 side, 8 sectors
RESERVED = 1
FATS = 2
FAT_SECTORS = 1
ROOT_ENTRIES = 64
ROOT_SECTORS = ROOT_ENTRIES * 32 // SECTOR
FIRST_DATA = RESERVED + FATS * FAT_SECTORS + ROOT_SECTORS
CLUSTERS = TOTAL_SECTORS - FIRST_DATA
MEDIA = 0xFE


def boot_sector():
    bpb = struct.pack("<3s8sHBHBHHBHHHIIBBBI11s8s",
                      b"\xEB\x3C\x90", b"TESTDISK", SECTOR, 1, RESERVED, FATS,
                      ROOT_ENTRIES, TOTAL_SECTORS, MEDIA, FAT_SECTORS, 8, 1, 0, 0,
                      0, 0, 0x29, 0x12345678, b"NO NAME    ", b"FAT12   ")
    sector = bytearray(SECTOR)
    sector[:len(bpb)] = bpb
    sector[510:512] = b"\x55\xAA"
    return sector


def dos_name(name):
    base, _, ext = name.upper().partition(".")
    if not 1 <= len(base) <= 8 or len(ext) > 3:
        raise ValueError("not an 8.3 name: " + name)
    return base.ljust(8).encode() + ext.ljust(3).encode()


def set_fat(fat, cluster, value):
    at = cluster * 3 // 2
    if cluster & 1:
        fat[at] = (fat[at] & 0x0F) | (value << 4 & 0xF0)
        fat[at + 1] = value >> 4 & 0xFF
    else:
        fat[at] = value & 0xFF
        fat[at + 1] = (fat[at + 1] & 0xF0) | (value >> 8 & 0x0F)


def get_fat(fat, cluster):
    at = cluster * 3 // 2
    pair = fat[at] | fat[at + 1] << 8
    return pair >> 4 if cluster & 1 else pair & 0xFFF


def make(path, files):
    image = bytearray(TOTAL_SECTORS * SECTOR)
    image[:SECTOR] = boot_sector()
    fat = bytearray(FAT_SECTORS * SECTOR)
    set_fat(fat, 0, 0xF00 | MEDIA)
    set_fat(fat, 1, 0xFFF)
    root = bytearray(ROOT_SECTORS * SECTOR)
    next_cluster = 2
    for index, (name, data) in enumerate(files):
        count = (len(data) + SECTOR - 1) // SECTOR
        if next_cluster - 2 + count > CLUSTERS:
            raise ValueError("files do not fit on the image")
        first = next_cluster if count else 0
        for i in range(count):
            cluster = next_cluster + i
            set_fat(fat, cluster, 0xFFF if i == count - 1 else cluster + 1)
            at = (FIRST_DATA + cluster - 2) * SECTOR
            piece = data[i * SECTOR:(i + 1) * SECTOR]
            image[at:at + len(piece)] = piece
        next_cluster += count
        entry = dos_name(name) + struct.pack("<B10xHHHI", 0x20, 0, 0x21, first, len(data))
        root[index * 32:(index + 1) * 32] = entry
    for i in range(FATS):
        at = (RESERVED + i * FAT_SECTORS) * SECTOR
        image[at:at + len(fat)] = fat
    at = (RESERVED + FATS * FAT_SECTORS) * SECTOR
    image[at:at + len(root)] = root
    with open(path, "wb") as f:
        f.write(image)


def extract(path, name, out):
    with open(path, "rb") as f:
        image = f.read()
    fat = image[RESERVED * SECTOR:(RESERVED + FAT_SECTORS) * SECTOR]
    root_at = (RESERVED + FATS * FAT_SECTORS) * SECTOR
    want = dos_name(name)
    for i in range(ROOT_ENTRIES):
        entry = image[root_at + i * 32:root_at + (i + 1) * 32]
        if entry[0] in (0, 0xE5) or entry[:11] != want:
            continue
        cluster, size = struct.unpack("<HI", entry[26:32])
        data = bytearray()
        while 2 <= cluster < 0xFF8 and len(data) < size:
            at = (FIRST_DATA + cluster - 2) * SECTOR
            data += image[at:at + SECTOR]
            cluster = get_fat(fat, cluster)
        with open(out, "wb") as f:
            f.write(bytes(data[:size]))
        return 0
    sys.stderr.write("fatimage: no file %s on %s\n" % (name, path))
    return 1


def main(argv):
    if argv[:1] == ["--extract"] and len(argv) == 4:
        return extract(argv[1], argv[2], argv[3])
    if not argv:
        sys.stderr.write(__doc__)
        return 2
    path, files, rest = argv[0], [], argv[1:]
    while rest:
        arg = rest.pop(0)
        if arg == "--fill":
            files.append(("FILLER.BIN", bytes(int(rest.pop(0)))))
        else:
            name, _, host = arg.partition("=")
            with open(host, "rb") as f:
                files.append((name, f.read()))
    make(path, files)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
