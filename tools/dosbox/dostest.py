#!/usr/bin/env python3
"""Check one DOSBox session for a test (used by add_dosbox_test).

    python3 dostest.py --work DIR [checks...] -- <dosrun.py arguments...>

Checks:
    --expect-status N       the program's exit status (default 0)
    --expect-output FILE    its output, CR LF read as LF, equals FILE exactly
    --expect-regex R        R (Python syntax, multi-line mode) is found in it;
                            may be repeated
    --same-before-after     the --before commands printed what the --after
                            commands printed (outputs of each side joined)
    --check-arg WORD        one word of a host command run last in DIR, which
                            must exit with 0; DOSRUN_WORK and DOSRUN_SESSION
                            name the work folder and the kept session
Exits with 0 when every check passes, 1 otherwise, printing what differed.
"""

import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosrun  # noqa: E402


def main(argv):
    if "--" not in argv:
        print("dostest: the dosrun arguments follow a --", file=sys.stderr)
        return 2
    split = argv.index("--")
    p = argparse.ArgumentParser(prog="dostest.py", allow_abbrev=False)
    p.add_argument("--work", required=True)
    p.add_argument("--expect-status", type=int, default=0)
    p.add_argument("--expect-output")
    p.add_argument("--expect-regex", action="append", default=[])
    p.add_argument("--same-before-after", action="store_true")
    p.add_argument("--check-arg", action="append", default=[])
    opts = p.parse_args(argv[:split])

    # A fresh work folder: nothing from an earlier run can make this one pass.
    work = os.path.abspath(opts.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chdir(work)
    session = os.path.join(work, "session")
    args = dosrun.parse_args(["--out", session] + argv[split + 1:])
    result = dosrun.run_session(args)
    output = dosrun.text(result.output)

    failures = []
    if result.error is not None:
        failures.append("session: " + result.error)
    if result.status != opts.expect_status:
        failures.append("exit status %s, expected %d" % (result.status, opts.expect_status))
    if opts.expect_output:
        with open(opts.expect_output, "rb") as f:
            expected = dosrun.text(f.read())
        if output != expected:
            diff = difflib.unified_diff(expected.splitlines(True), output.splitlines(True),
                                        "expected", "output")
            failures.append("output differs:\n" + "".join(diff))
    for regex in opts.expect_regex:
        if not re.search(regex, output, re.M):
            failures.append("output does not match: %s" % regex)
    if opts.same_before_after:
        before = "".join(dosrun.text(b) for b in result.before)
        after = "".join(dosrun.text(a) for a in result.after)
        if before != after:
            diff = difflib.unified_diff(before.splitlines(True), after.splitlines(True),
                                        "before", "after")
            failures.append("state changed:\n" + "".join(diff))
    if opts.check_arg and not failures:
        env = dict(os.environ, DOSRUN_WORK=work, DOSRUN_SESSION=session)
        rc = subprocess.call(opts.check_arg, cwd=work, env=env)
        if rc != 0:
            failures.append("check %s exited with %d" % (" ".join(opts.check_arg), rc))

    print("--- output (%.1f s in DOSBox) ---" % result.seconds)
    sys.stdout.write(output)
    for name, outs in (("before", result.before), ("after", result.after)):
        for i, o in enumerate(outs, 1):
            if o:
                print("--- %s command %d ---" % (name, i))
                sys.stdout.write(dosrun.text(o))
    if failures:
        print("--- FAILED ---")
        for f in failures:
            print(f)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
