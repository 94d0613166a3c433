#!/usr/bin/env python3
"""Runs one of veldar's changing commands again and again under strace, each
time with one write, fsync or rename failing (EIO), at every occurrence a clean
run of the command has, and checks what is left:

- success (exit status 0): the library is exactly the new library, and
  neither a rename nor the fsync of a file (a folder's may fail) failed;
- failure: exit status 1, an error line, and the library exactly as it was
  (absent, for a command that would have created it, or the empty library
  that creation made before the addition failed); when the failing call
  was a write to standard output or standard error, the library may also be
  the new one (the work was done, only its report was lost);
- never anything in the library's folder but the library itself.

Then every call that a signal can interrupt (opening a file, reading,
writing, syncing, closing, copying) fails once with EINTR, at each
occurrence after the program's own start: each run must do exactly what a
clean run does, the same library and the same output.

Exit status 0 when every case holds, 1 when one does not, 77 (skipped) when
strace is not there or cannot trace here.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# Each group: the calls whose failure the test injects, one at a time.
SYSCALLS = {
    "write": ["write", "pwrite64", "writev", "pwritev", "copy_file_range", "sendfile"],
    "fsync": ["fsync", "fdatasync", "syncfs"],
    "rename": ["rename", "renameat", "renameat2"],
}
ALL_SYSCALLS = [name for names in SYSCALLS.values() for name in names]
# The calls that a signal may interrupt, and the one by which the program's
# own start shows (the calls before it are the loader's and the runtime's).
EINTR_SYSCALLS = ["open", "openat", "read", "write", "pread64", "pwrite64", "fsync", "fdatasync",
                  "close", "copy_file_range", "fallocate", "ftruncate", "flock"]
START_MARK = "rt_sigaction(SIGXFSZ"
MAX_OCCURRENCES = 60  # per system call: keeps a run bounded whatever veldar does
RUN_TIMEOUT = 30


def pattern(n, seed):
    return bytes((seed + i * 31 + (i >> 8)) & 0xFF for i in range(n))


def library(entries):
    """Count, directory and data back to back, as veldar writes a library."""
    start = 2 + 16 * len(entries)
    directory = b""
    for key, data in entries:
        directory += key.ljust(8, b"\0") + struct.pack("<II", start, len(data))
        start += len(data)
    return struct.pack("<h", len(entries)) + directory + b"".join(d for _, d in entries)


# Larger than one 64 KB stream buffer, so that copying it takes several writes.
OLD_ENTRIES = [(b"BOOM", pattern(70000, 1)), (b"ODD", pattern(333, 2)), (b"TAIL", pattern(50, 3))]
NEW_SOUND = pattern(1001, 4)


class Case:
    """A command, the library before it and what may be there after it."""

    def __init__(self, command):
        self.command = command
        keep = [e for e in OLD_ENTRIES if e[0] != b"ODD"]
        if command == "create":
            self.library_name = "NEW.snd"
            self.old = None
            self.args = ["+", "SOUND", "new"]
            self.new = [library([(b"NEW", NEW_SOUND)])]
        else:
            self.library_name = "LIB.snd"
            self.old = library(OLD_ENTRIES)
            if command == "add":
                self.args = ["+", "SOUND", "new"]
                self.new = [library(OLD_ENTRIES + [(b"NEW", NEW_SOUND)])]
            elif command == "remove":
                self.args = ["-", "odd"]
                self.new = [library(keep)]
            else:  # update: the new entry last (removed, then added) or in its place
                self.args = ["+-", "odd", "SOUND"]
                replaced = [(k, NEW_SOUND if k == b"ODD" else d) for k, d in OLD_ENTRIES]
                self.new = [library(keep + [(b"ODD", NEW_SOUND)]), library(replaced)]
                self.half_done = library(keep)  # the removal done, the addition not

    def prepare(self, root):
        """A fresh folder with the library (when there is one) and nothing else."""
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "lib"))
        os.makedirs(os.path.join(root, "in"), exist_ok=True)
        with open(os.path.join(root, "in", "sound.smp"), "wb") as f:
            f.write(NEW_SOUND)
        if self.old is not None:
            with open(os.path.join(root, "lib", self.library_name), "wb") as f:
                f.write(self.old)

    def argv(self, veldar, root):
        sound = os.path.join(root, "in", "sound.smp")
        return [veldar, os.path.join(root, "lib", self.library_name)] + [
            sound if a == "SOUND" else a for a in self.args]

    def state(self, root):
        """The library's bytes (None when absent) and the other names in its folder."""
        folder = os.path.join(root, "lib")
        names = sorted(os.listdir(folder))
        path = os.path.join(folder, self.library_name)
        content = None
        if os.path.exists(path):
            with open(path, "rb") as f:
                content = f.read()
        return content, [n for n in names if n != self.library_name]


def run(case, veldar, root, strace_args):
    case.prepare(root)
    log = os.path.join(root, "strace.log")
    out = os.path.join(root, "out.txt")
    env = dict(os.environ)
    # LeakSanitizer cannot work under a tracer; everything else of the
    # sanitizers still does.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    with open(out, "wb") as stdout:
        proc = subprocess.run(["strace", "-o", log] + strace_args + ["--"] + case.argv(veldar, root),
                              stdout=stdout, stderr=subprocess.STDOUT, env=env,
                              timeout=RUN_TIMEOUT)
    with open(log, errors="replace") as f:
        trace = f.read().splitlines()
    with open(out, "rb") as f:
        output = f.read()
    return proc.returncode, trace, output


def occurrences(case, veldar, root):
    """How often a clean run makes each of the calls."""
    rc, trace, output = run(case, veldar, root, ["-e", "trace=" + ",".join(ALL_SYSCALLS)])
    content, extra = case.state(root)
    if rc != 0 or content not in case.new or extra:
        sys.exit("clean run of %s failed: status %d, extra files %s, output %r"
                 % (case.command, rc, extra, output))
    counts = {}
    for line in trace:
        m = re.match(r"(\w+)\(", line)
        if m and m.group(1) in ALL_SYSCALLS:
            counts[m.group(1)] = counts.get(m.group(1), 0) + 1
    return counts


def synced_folder(trace):
    """Whether the injected fsync was on a folder: the descriptor's last open
    before it had O_DIRECTORY."""
    opened = {}
    for line in trace:
        m = re.match(r"open(?:at)?\(.*?\"(.*?)\", ([A-Z_|]+).*\) = (\d+)$", line)
        if m:
            opened[m.group(3)] = "O_DIRECTORY" in m.group(2)
            continue
        if line.endswith("(INJECTED)"):
            m = re.match(r"\w+\((\d+)", line)
            return m is not None and opened.get(m.group(1), False)
    return False


def check(case, rc, trace, output, content, extra):
    """What is wrong with one faulted run; '' when nothing is."""
    injected = [line for line in trace if line.endswith("(INJECTED)")]
    if not injected:
        return "", False
    output_fault = re.match(r"\w+\([12],", injected[0]) is not None
    # A library that could not be made durable, or not put in place, is no success.
    # (A folder that cannot be synced still has the new library in place.)
    must_fail = injected[0].startswith("rename") or (
        re.match(r"f(data)?sync\(", injected[0]) is not None and not synced_folder(trace))
    if must_fail and rc == 0:
        return "reported success although %s failed" % injected[0].split("(")[0], output_fault
    if extra:
        return "files left in the library's folder: %s" % extra, output_fault
    if rc == 0:
        if content not in case.new:
            return "reported success, but the library is not the new one", output_fault
        return "", output_fault
    if rc != 1:
        return "exit status %d" % rc, output_fault
    if content == case.old:
        if b"ERROR" not in output and not output_fault:
            return "failed without an error line", output_fault
        return "", output_fault
    if output_fault and content in case.new:
        return "", output_fault
    if case.command == "create" and content == library([]):
        return "", output_fault  # created empty, then the addition failed: nothing is lost
    if case.command == "update" and case.allow_half_done and content == case.half_done:
        case.half_done_seen += 1
        return "", output_fault
    return "failed, and the library is neither the old nor the new one", output_fault


def interrupted_calls(case, veldar, root):
    """Each interruptible call of a clean run failing once with EINTR: the
    run must end as the clean run does."""
    rc, trace, clean_output = run(case, veldar, root,
                                  ["-e", "trace=rt_sigaction," + ",".join(EINTR_SYSCALLS)])
    clean, _ = case.state(root)
    counts, after_start = {}, []
    started = False
    for line in trace:
        m = re.match(r"(\w+)\(", line)
        if not m:
            continue
        name = m.group(1)
        if name in EINTR_SYSCALLS:
            counts[name] = counts.get(name, 0) + 1
            if started:
                after_start.append((name, counts[name]))
        started = started or line.startswith(START_MARK)
    faults = []
    for name, n in after_start:
        rc, trace, output = run(case, veldar, root,
                                ["-e", "trace=" + name,
                                 "-e", "inject=%s:error=EINTR:when=%d" % (name, n)])
        content, extra = case.state(root)
        if not any(line.endswith("(INJECTED)") for line in trace):
            continue
        if rc != 0 or content != clean or extra or output != clean_output:
            faults.append("%s EINTR at %s #%d: status %d, %s, extra files %s, output %r"
                          % (case.command, name, n, rc,
                             "the new library" if content == clean else "not the new library",
                             extra, output[-200:]))
    print("%s: %d EINTRs injected" % (case.command, len(after_start)))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--veldar", required=True)
    parser.add_argument("--command", required=True, choices=["add", "create", "remove", "update"])
    parser.add_argument("--update-in-two-rewrites", action="store_true",
                        help="accept (and require) the state between the removal and the addition "
                             "of an update that is still done as two rewrites")
    args = parser.parse_args()

    if shutil.which("strace") is None:
        print("strace is not installed: skipped")
        return 77
    if subprocess.run(["strace", "-o", os.devnull, "true"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        print("strace cannot trace here: skipped")
        return 77

    case = Case(args.command)
    case.allow_half_done = args.update_in_two_rewrites
    case.half_done_seen = 0
    began = time.monotonic()
    faults = []
    with tempfile.TemporaryDirectory(prefix="faultinject_") as scratch:
        root = os.path.join(scratch, "run")
        counts = occurrences(case, args.veldar, root)
        for group, names in SYSCALLS.items():
            injected = 0
            for name in names:
                for n in range(1, min(counts.get(name, 0), MAX_OCCURRENCES) + 1):
                    rc, trace, output = run(case, args.veldar, root,
                                            ["-e", "trace=open,openat," + name,
                                             "-e", "inject=%s:error=EIO:when=%d" % (name, n)])
                    content, extra = case.state(root)
                    problem, output_fault = check(case, rc, trace, output, content, extra)
                    if not any(line.endswith("(INJECTED)") for line in trace):
                        continue
                    injected += 1
                    what = "%s #%d%s" % (name, n, " (output)" if output_fault else "")
                    if problem:
                        faults.append("%s %s: %s; status %d, output %r"
                                      % (args.command, what, problem, rc, output[-200:]))
            print("%s: %d %s faults injected" % (args.command, injected, group))
        faults += interrupted_calls(case, args.veldar, root)
    print("%s: %.1f s" % (args.command, time.monotonic() - began))
    if case.allow_half_done and case.half_done_seen == 0:
        faults.append("no update stopped halfway: it is one rewrite now, so drop "
                      "--update-in-two-rewrites")
    elif case.half_done_seen:
        print("update: %d faults left the library between removal and addition "
              "(accepted while the update is two rewrites)" % case.half_done_seen)
    for fault in faults:
        print("FAULT " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
