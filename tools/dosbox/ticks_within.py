#!/usr/bin/env python3
"""Check that two TICKS.COM readings lie at most SECONDS apart.

    ticks_within.py FILE SECONDS

FILE holds the lines TICKS.COM appended (the first and the last are taken);
the BIOS count runs at 1193182 / 65536 ticks a second and wraps at midnight.
Exits 0 when the time between them is within SECONDS, 1 otherwise.
"""

import sys

TICKS_PER_SECOND = 1193182 / 65536
TICKS_PER_DAY = 0x1800B0


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1], "r", encoding="latin-1") as f:
        lines = [line.strip() for line in f if line.strip()]
    if len(lines) < 2:
        print("need two readings, got %d" % len(lines), file=sys.stderr)
        return 1
    first, last = int(lines[0], 16), int(lines[-1], 16)
    seconds = ((last - first) % TICKS_PER_DAY) / TICKS_PER_SECOND
    limit = float(sys.argv[2])
    print("%.2f s between the readings (at most %.2f s)" % (seconds, limit))
    return 0 if seconds <= limit else 1


if __name__ == "__main__":
    sys.exit(main())
