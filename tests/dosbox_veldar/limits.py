#!/usr/bin/env python3
"""The largest libraries that VELDAR.COM can add to, remove from and list in
DOSBox: each command is run on libraries of many sizes (entries of no bytes,
so that only the directory counts), first in steps of 16 entries, then entry
by entry below the first size that failed. Prints the figures for
docs/veldar-dos.md; run by hand, not by ctest.

    limits.py --dos-veldar VELDAR.COM [--low 1000] [--high 2400]
"""

import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare  # noqa: E402
import powercuts  # noqa: E402

COMMANDS = {"add": "+ IN.RAW NEWKEY", "remove": "- K00000", "list": "="}


def library(n):
    start = 2 + 16 * n
    return compare.u16(n) + b"".join(compare.entry("K%05d" % i, start, 0) for i in range(n))


def largest_working(veldar, work, command, sizes):
    """The sizes (sorted) for which the command succeeded, in one DOSBox session."""
    cdrive = os.path.join(work, "c")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(cdrive)
    shutil.copyfile(veldar, os.path.join(cdrive, "VELDAR.COM"))
    lines = []
    for k, n in enumerate(sizes):
        folder = os.path.join(cdrive, "N%d" % k)
        os.makedirs(folder)
        with open(os.path.join(folder, "LIB.RES"), "wb") as f:
            f.write(library(n))
        with open(os.path.join(folder, "IN.RAW"), "wb") as f:
            f.write(b"zz")
        lines += ["CD \\N%d" % k, "C:\\VELDAR.COM LIB.RES %s > OUT.TXT" % COMMANDS[command],
                  "IF ERRORLEVEL 1 ECHO failed > RC.TXT"]
    if not powercuts.session(work, cdrive, lines):
        raise RuntimeError("the DOSBox session did not finish (%s)" % work)
    # DOSBox makes the file of a redirection whether the IF holds or not.
    return [n for k, n in enumerate(sizes)
            if b"failed" not in compare.read_or_empty(os.path.join(cdrive, "N%d" % k, "RC.TXT"))]


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--dos-veldar", required=True)
    p.add_argument("--low", type=int, default=1000)
    p.add_argument("--high", type=int, default=2400)
    opts = p.parse_args(argv)
    work = tempfile.mkdtemp(prefix="veldar-limits-")
    for command in COMMANDS:
        coarse = list(range(opts.low, opts.high + 1, 16))
        ok = largest_working(opts.dos_veldar, os.path.join(work, command), command, coarse)
        top = max(ok) if ok else opts.low
        fine = list(range(top, top + 17))
        ok = largest_working(opts.dos_veldar, os.path.join(work, command), command, fine)
        print("%s: works up to %d entries, %d entries fail" % (command, max(ok), max(ok) + 1))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
