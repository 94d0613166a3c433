#!/usr/bin/env python3
"""Power cuts during VELDAR.COM's changes: DOSBox killed at each host file
operation on the library's folder, then the next run.

    powercuts.py --dos-veldar VELDAR.COM [--keep]

For each command (an add, a removal, the creation of a library, an
extraction over a file), a clean
DOSBox session under strace first lists the host file operations (open,
write, truncate, rename, delete, close) on the files of the library's folder.
Then, for each of them, a fresh folder and a DOSBox session killed (SIGKILL,
injected by strace) as it makes that operation: what DOSBox held in memory
and had not yet handed to the host is lost, as a power cut loses what a DOS
cache had not yet written. Last, one session runs a listing in every such
folder, the next run after the cut. Each folder must then hold the library
as it was or as the command makes it, byte for byte (for a creation, no
library or the new one, never the empty library between them; for an
extraction, the output file as it was or the whole entry), and none of
veldar's files. Exit status 77 when
strace cannot run here.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare  # noqa: E402
import dosrun  # noqa: E402

OPERATIONS = ["open", "openat", "write", "pwrite64", "ftruncate", "rename", "renameat",
              "renameat2", "unlink", "unlinkat", "close"]
# The host names of the folder's files that a change may touch.
NAMES = ["LIB.RES", "IN.RAW", "OUT.RAW", "VELDAR.LCK", "VELDAR.$$$", "VELDAR.$01", "VELDAR.OLD"]

OLD = compare.library(("A", b"aa"), ("B", compare.pattern(5000, 6)))
IN = compare.pattern(3000, 7)
OUT = b"the user's own bytes"
# name, command, the library before, the libraries allowed after (the old one
# first, the new one last), and for an extraction the output files allowed
# after it (the old one first).
COMMANDS = [
    ("add", "LIB.RES + IN.RAW C", OLD, [OLD, compare.library(("A", b"aa"), ("B", compare.pattern(5000, 6)), ("C", IN))], None),
    ("remove", "LIB.RES - A", OLD, [OLD, compare.library(("B", compare.pattern(5000, 6)))], None),
    ("create", "LIB.RES + IN.RAW C", None, [None, compare.library(("C", IN))], None),
    ("extract", "LIB.RES * B OUT.RAW", OLD, [OLD], [OUT, compare.pattern(5000, 6)]),
]


def session(work, cdrive, lines, strace=None):
    """One DOSBox session running lines; under strace when given (its
    arguments, the log written to work/strace.log)."""
    hdrive, home = os.path.join(work, "h"), os.path.join(work, "home")
    for d in (hdrive, home):
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(hdrive, "RUN.BAT"), "wb") as f:
        f.write(("\r\n".join(["@ECHO OFF"] + lines + ["ECHO done > H:\\DONE.TXT"]) + "\r\n")
                .encode("latin-1"))
    args = dosrun.parse_args(["--sbtype", "none", "--cycles", "max", "X"])
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(dosrun.dosbox_conf(args, cdrive, hdrive))
    env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    command = [os.environ.get("DOSRUN_DOSBOX", "dosbox"), "-conf", conf, "-noconsole"]
    if strace is not None:
        command = ["strace", "-f", "-o", os.path.join(work, "strace.log")] + strace + ["--"] + command
    with open(os.path.join(work, "dosbox.log"), "wb") as log:
        subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=log,
                       stderr=subprocess.STDOUT, timeout=120)
    return os.path.exists(os.path.join(hdrive, "DONE.TXT"))


def prepare(folder, old):
    os.makedirs(folder)
    if old is not None:
        with open(os.path.join(folder, "LIB.RES"), "wb") as f:
            f.write(old)
    with open(os.path.join(folder, "IN.RAW"), "wb") as f:
        f.write(IN)
    with open(os.path.join(folder, "OUT.RAW"), "wb") as f:
        f.write(OUT)


def path_filters(folder):
    filters = []
    for name in NAMES:
        filters += ["-P", os.path.join(folder, name)]
    return filters


def operations(work, veldar, command, old):
    """The folder's host file operations of a clean run: (call, n-th of its kind)."""
    cdrive = os.path.join(work, "c")
    os.makedirs(cdrive)
    shutil.copyfile(veldar, os.path.join(cdrive, "VELDAR.COM"))
    folder = os.path.join(cdrive, "F")
    prepare(folder, old)
    if not session(work, cdrive, ["CD \\F", "C:\\VELDAR.COM %s > NUL" % command],
                   path_filters(folder) + ["-e", "trace=" + ",".join(OPERATIONS)]):
        raise RuntimeError("the clean session did not finish (%s)" % work)
    counts, found = {}, []
    with open(os.path.join(work, "strace.log"), errors="replace") as f:
        for line in f:
            m = re.match(r"\d+\s+(\w+)\(", line)
            if m and m.group(1) in OPERATIONS:
                counts[m.group(1)] = counts.get(m.group(1), 0) + 1
                found.append((m.group(1), counts[m.group(1)], line.strip()))
    return found


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--dos-veldar", required=True)
    p.add_argument("--keep", action="store_true")
    opts = p.parse_args(argv)
    if shutil.which("strace") is None or subprocess.run(
            ["strace", "-o", os.devnull, "true"], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL).returncode != 0:
        print("strace cannot trace here: skipped")
        return 77
    work = tempfile.mkdtemp(prefix="veldar-powercuts-")
    failures = 0
    for name, command, old, allowed, outputs in COMMANDS:
        ops = operations(os.path.join(work, name, "clean"), opts.dos_veldar, command, old)
        cdrive = os.path.join(work, name, "c")
        os.makedirs(cdrive)
        shutil.copyfile(opts.dos_veldar, os.path.join(cdrive, "VELDAR.COM"))
        for k, (call, n, _) in enumerate(ops):
            folder = os.path.join(cdrive, "K%d" % k)
            prepare(folder, old)
            session(os.path.join(work, name, "cut%d" % k), cdrive,
                    ["CD \\K%d" % k, "C:\\VELDAR.COM %s > NUL" % command],
                    path_filters(folder) + ["-e", "trace=" + call,
                                            "-e", "inject=%s:signal=SIGKILL:when=%d" % (call, n)])
        # The next run in every folder: a listing.
        lines = []
        for k in range(len(ops)):
            lines += ["CD \\K%d" % k, "C:\\VELDAR.COM LIB.RES > NEXT.TXT"]
        if not session(os.path.join(work, name, "next"), cdrive, lines):
            print("FAIL %s: the session of the next runs did not finish" % name)
            failures += 1
            continue
        kept = {"old": 0, "new": 0, "other allowed": 0, "output as before": 0, "new output": 0}
        for k, (call, n, line) in enumerate(ops):
            files = compare.snapshot(os.path.join(cdrive, "K%d" % k))
            library = files.pop("LIB.RES", None)
            output = files.pop("OUT.RAW", None)
            files.pop("IN.RAW", None)
            files.pop("NEXT.TXT", None)
            notes = []
            if outputs is not None:
                if output not in outputs:
                    notes.append("the output is neither the old file nor the new one (%s)"
                                 % ("missing" if output is None else "%d bytes" % len(output)))
                elif output == outputs[0]:
                    kept["output as before"] += 1
                else:
                    kept["new output"] += 1
            elif output != OUT:
                notes.append("the output file was changed")
            if library not in allowed:
                notes.append("the library is neither the old nor the new one (%s)"
                             % ("missing" if library is None else "%d bytes" % len(library)))
            elif library == allowed[0]:
                kept["old"] += 1
            elif library == allowed[-1]:
                kept["new"] += 1
            else:
                kept["other allowed"] += 1
            if files:
                notes.append("left behind: " + " ".join(sorted(files)))
            if notes:
                failures += 1
                print("FAIL %s, cut at %s #%d (%s): %s" % (name, call, n, line[:90], "; ".join(notes)))
        if outputs is None:
            print("%s: a cut at each of %d host file operations; the library as before after %d, "
                  "the new one after %d" % (name, len(ops), kept["old"], kept["new"]))
        else:
            print("%s: a cut at each of %d host file operations; the output as before after %d, "
                  "the new one after %d" % (name, len(ops), kept["output as before"],
                                            kept["new output"]))
    if failures or opts.keep:
        print("the files are kept in %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    print("POWERCUTS FAILED" if failures else "POWERCUTS PASSED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
