#!/usr/bin/env python3
"""Ctrl-Break at every DOS call of VELDAR.COM's changing commands, in DOSBox.

    breaks.py --dos-veldar VELDAR.COM --keyfeed KEYFEED.COM [--keep]

For each command (an add, a removal, an update, the creation of a library,
an extraction over a file)
and each n, KEYFEED types Ctrl-Break at the n-th DOS call after it starts
(the shell's loading of VELDAR.COM included), on a fresh copy of the library.
The runtime then ends the run through exit, and the exit path of the DOS
replacement must leave the folder as a finished run would: the library as it
was (or still missing) or with its new bytes, no VELDAR.* file, and a later
listing without anything to put right. The sweep for a command ends once a
run completes before the break comes. Prints how many runs ended with the
library as before and how many with the new one.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare  # noqa: E402
import dosrun  # noqa: E402

MAX_CALLS = 400  # bound on a sweep: each command makes far fewer DOS calls
# The first DOS calls of a run are the shell's and the start-up's, before the
# runtime's break handler is in place: a break there ends the program through
# DOS (status 0, nothing done; at the very first call DOSBox hangs). The sweep
# starts below the handler and counts from the first run it ends.
FIRST_CALL = 6
# Runs per DOSBox session: each break leaves the key 0000h in the BIOS's
# keyboard buffer, which holds 15 keys; when it is full KEYFEED cannot type
# the next break.
BATCH_SIZE = 14
LISTINGS = 4     # runs after each command, to take a break that comes later

OLD = compare.library(("A", b"aa"), ("B", compare.pattern(3000, 6)))
IN = b"zz"
# name, command, the library's bytes before it (None: missing), after it, and
# what else may be there in between (nothing: a library is created with its
# first entry in one step).
COMMANDS = [
    ("add", "LIB.RES + IN.RAW C", OLD,
     compare.library(("A", b"aa"), ("B", compare.pattern(3000, 6)), ("C", IN)), []),
    ("remove", "LIB.RES - A", OLD, compare.library(("B", compare.pattern(3000, 6))), []),
    ("update", "LIB.RES +- A IN.RAW", OLD,
     compare.library(("B", compare.pattern(3000, 6)), ("A", IN)), []),
    ("create", "LIB.RES + IN.RAW C", None, compare.library(("C", IN)), []),
    # An extraction over IN.RAW: the library stays, IN.RAW is the old file or the entry.
    ("extract", "LIB.RES * B IN.RAW", OLD, OLD, []),
]
OUTPUTS = {"extract": [IN, compare.pattern(3000, 6)]}


def listing_cut(out, k):
    """True when a break cut the k-th listing short: it ended with status 1
    but without an error line, or printed neither its table nor an error.
    (DOSBox opens a redirection's file even when the IF is false: the status
    is in its contents.)"""
    text = compare.read_or_empty(os.path.join(out, "L%d.TXT" % k))
    failed = compare.read_or_empty(os.path.join(out, "L%d.RC" % k)).strip() == b"1"
    if b"ERROR:" in text:
        return False
    return failed or b"  --------" not in text


def session(work, veldar, keyfeed, command, old, calls):
    """Runs one DOSBox session with a break at each of the given call counts;
    gives per count (status, library bytes or None, other files, listing)."""
    shutil.rmtree(work, ignore_errors=True)
    cdrive, hdrive, home = (os.path.join(work, d) for d in ("c", "h", "home"))
    for d in (cdrive, hdrive, home):
        os.makedirs(d)
    shutil.copyfile(veldar, os.path.join(cdrive, "VELDAR.COM"))
    shutil.copyfile(keyfeed, os.path.join(cdrive, "KEYFEED.COM"))
    if old is not None:
        with open(os.path.join(cdrive, "LIB.ORG"), "wb") as f:
            f.write(old)
    with open(os.path.join(cdrive, "IN.RAW"), "wb") as f:
        f.write(IN)
    lines = ["@ECHO OFF"]
    for n in calls:
        d = "C:\\R%d" % n
        out = "H:\\%d" % n
        lines += ["MD %s" % d, "MD %s" % out, "CD %s" % d,
                  "COPY C:\\LIB.ORG LIB.RES > NUL" if old is not None else "REM",
                  "COPY C:\\IN.RAW IN.RAW > NUL",
                  "C:\\KEYFEED.COM D%d:BREAK" % n,
                  "C:\\VELDAR.COM %s > %s\\OUT.TXT" % (command, out),
                  "IF ERRORLEVEL 2 ECHO 2 > %s\\RC.TXT" % out,
                  "IF ERRORLEVEL 2 GOTO N%d" % n,
                  "IF ERRORLEVEL 1 ECHO 1 > %s\\RC.TXT" % out,
                  "IF ERRORLEVEL 1 GOTO N%d" % n,
                  "ECHO 0 > %s\\RC.TXT" % out,
                  ":N%d" % n,
                  "MD %s\\C" % out, "COPY *.* %s\\C > NUL" % out]
        # Listings: the first shows what a later run finds; all of them take
        # a break that comes after the command, so that none reaches the
        # next round's KEYFEED.
        for k in range(LISTINGS):
            lines += ["C:\\VELDAR.COM LIB.RES > %s\\L%d.TXT" % (out, k),
                      "IF ERRORLEVEL 1 ECHO 1 > %s\\L%d.RC" % (out, k)]
    lines.append("ECHO done > H:\\DONE.TXT")
    with open(os.path.join(hdrive, "RUN.BAT"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("latin-1"))
    args = dosrun.parse_args(["--sbtype", "none", "--cycles", "max", "X"])
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(dosrun.dosbox_conf(args, cdrive, hdrive))
    env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    with open(os.path.join(work, "dosbox.log"), "wb") as log:
        subprocess.run([os.environ.get("DOSRUN_DOSBOX", "dosbox"), "-conf", conf, "-noconsole"],
                       cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=log,
                       stderr=subprocess.STDOUT, timeout=240)
    if not os.path.exists(os.path.join(hdrive, "DONE.TXT")):
        raise RuntimeError("the DOSBox session did not finish (%s)" % work)
    results = {}
    for n in calls:
        out = os.path.join(hdrive, str(n))
        with open(os.path.join(out, "RC.TXT"), "rb") as f:
            status = int(f.read().strip())
        with open(os.path.join(out, "OUT.TXT"), "rb") as f:
            text = f.read()
        listing = compare.read_or_empty(os.path.join(out, "L0.TXT"))
        list_broken = any(listing_cut(out, k) for k in range(LISTINGS))
        files = compare.snapshot(os.path.join(out, "C"))
        library = files.pop("LIB.RES", None)
        in_raw = files.pop("IN.RAW", None)
        results[n] = (status, text, library, sorted(files), listing, list_broken, in_raw)
    return results


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--dos-veldar", required=True)
    p.add_argument("--keyfeed", required=True)
    p.add_argument("--keep", action="store_true")
    opts = p.parse_args(argv)
    work = tempfile.mkdtemp(prefix="veldar-breaks-")
    failures = 0
    for name, command, old, new, between in COMMANDS:
        counts = {"old": 0, "new": 0, "between": 0}
        completed = None
        handled = None  # the first call at which the program's handler ran
        first = FIRST_CALL
        while completed is None and first <= MAX_CALLS:
            calls = range(first, first + BATCH_SIZE)
            results = session(os.path.join(work, "%s-%d" % (name, first)), opts.dos_veldar,
                              opts.keyfeed, command, old, calls)
            for n in calls:
                status, text, library, others, listing, list_broken, in_raw = results[n]
                if completed is not None:
                    continue
                if status == 0 and list_broken:
                    completed = n  # the break came after the command: the sweep is done
                    continue
                if handled is None:
                    if status != 1 or library != old or others:
                        continue  # ended by DOS before the handler was set
                    handled = n
                notes = []
                if library == old:
                    counts["old"] += 1
                elif library == new:
                    counts["new"] += 1
                elif library in between:
                    counts["between"] += 1
                else:
                    notes.append("the library is neither the old nor the new one (%s)"
                                 % ("missing" if library is None else "%d bytes" % len(library)))
                if others:
                    notes.append("left behind: " + " ".join(others))
                if in_raw not in OUTPUTS.get(name, [IN]):
                    notes.append("IN.RAW is neither as it was nor the entry")
                elif in_raw != IN:
                    counts["output"] = counts.get("output", 0) + 1
                if b"Interrupted run" in listing or (b"ERROR" in listing and library is not None):
                    notes.append("the next listing: " + compare.shown(listing.replace(b"\r\n", b"\n")))
                if status == 0 and library != new:
                    notes.append("exit status 0 without the new library")
                if notes:
                    failures += 1
                    print("FAIL %s, break at DOS call %d (status %d): %s"
                          % (name, n, status, "; ".join(notes)))
            first += BATCH_SIZE
        if completed is None or handled is None:
            failures += 1
            print("FAIL %s: no run was ended by the program's break handler, or the last "
                  "still ran at DOS call %d" % (name, MAX_CALLS))
            continue
        print("%s: a break at each of DOS calls %d to %d; the library as before after %d "
              "of them, the new one after %d%s"
              % (name, handled, completed - 1, counts["old"], counts["new"],
                 ", the empty library after %d" % counts["between"] if between else "")
              + (", the output written after %d" % counts.get("output", 0)
                 if name in OUTPUTS else ""))
    if failures or opts.keep:
        print("the files are kept in %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    print("BREAKS FAILED" if failures else "BREAKS PASSED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
