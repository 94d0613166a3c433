#!/usr/bin/env python3
"""Checks of a DOSBox session with SNDDRV: what the commands before and after
the program printed (tools/dosbox/dostest.py leaves them in the session's h/
folder, named B1.TXT... and A1.TXT...).

    drvcheck.py [--same B1 A2]... [--expect B2 REGEX]... [--reject A1 REGEX]...
                [--then COMMAND...]

--same: the two commands printed the same text (VECSHOW before the driver was
loaded and after it was unloaded: vectors, masks, extended memory, DOS memory).
--expect / --reject: a command's output matches / does not match a regular
expression (Python syntax, multi-line mode).  A COMMAND after "--then" (the sound
checker on the recording) runs afterwards and must exit with 0 as well.
Exits 1 naming every failure.
"""
import argparse
import os
import re
import subprocess
import sys


def read(session, name):
    path = os.path.join(session, "h", name.upper() + ".TXT")
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1").replace("\r\n", "\n")
    except OSError:
        return None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--session", default=os.environ.get("DOSRUN_SESSION", "session"))
    p.add_argument("--same", nargs=2, action="append", default=[])
    p.add_argument("--expect", nargs=2, action="append", default=[])
    p.add_argument("--reject", nargs=2, action="append", default=[])
    argv = sys.argv[1:]
    command = []
    if "--then" in argv:
        command = argv[argv.index("--then") + 1:]
        argv = argv[:argv.index("--then")]
    a = p.parse_args(argv)
    failures = []
    for x, y in a.same:
        tx, ty = read(a.session, x), read(a.session, y)
        if tx is None or ty is None or tx != ty:
            failures.append("%s and %s differ:\n--- %s\n%s--- %s\n%s" % (x, y, x, tx, y, ty))
    for name, regex in a.expect:
        t = read(a.session, name)
        if t is None or not re.search(regex, t, re.M):
            failures.append("%s does not match %r:\n%s" % (name, regex, t))
    for name, regex in a.reject:
        t = read(a.session, name)
        if t is None or re.search(regex, t, re.M):
            failures.append("%s matches %r:\n%s" % (name, regex, t))
    if command and subprocess.call(command) != 0:
        failures.append("failed: " + " ".join(command))
    for f in failures:
        print("drvcheck: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
