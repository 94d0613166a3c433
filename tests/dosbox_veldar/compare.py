#!/usr/bin/env python3
"""VELDAR.COM in DOSBox against the host veldar: the same commands on the same
files must give the same library bytes, the same texts (CR LF on DOS, LF on
the host) and the same exit statuses.

    compare.py --host-veldar PATH --dos-veldar VELDAR.COM [--keep] [-v]

Every scenario below starts from its own files in its own folder and runs its
commands in order; after each command the output, the exit status and every
file of the folder (and of the small disk, for the scenarios on A: and B:) are
compared. All DOS commands run in one DOSBox session. The recovery scenarios
exist only on DOS (a rename there cannot replace a file) and are checked
against what must be there.

Read-only files need an unprivileged user: when run as root, DOSBox and the
host veldar run as user 65534 through setpriv, so that a file without write
permission is one that neither can write.
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "dosbox"))
sys.path.insert(0, os.path.join(ROOT, "tests", "dos_files"))
import dosrun  # noqa: E402
import fatimage  # noqa: E402

NOBODY = 65534


# --------------------------------------------------------------------- library bytes

def u16(v):
    return bytes([v & 0xFF, v >> 8 & 0xFF])


def u32(v):
    return u16(v & 0xFFFF) + u16(v >> 16 & 0xFFFF)


def entry(key, start, size):
    return key.encode("latin-1").ljust(8, b"\0")[:8] + u32(start) + u32(size)


def pattern(n, seed):
    return bytes((seed * 31 + i * 7 + i // 251) & 0xFF for i in range(n))


def library(*items):
    """A library in the written form from (key, bytes) pairs."""
    start = 2 + 16 * len(items)
    head, data = u16(len(items)), b""
    for key, block in items:
        head += entry(key, start, len(block))
        data += block
        start += len(block)
    return head + data


BOOM, CRASH, BIG, NEW = pattern(100, 1), pattern(20, 2), pattern(5000, 3), b"NEWDATA"
SOUNDS = {"BOOM.RAW": BOOM, "CRASH.RAW": CRASH, "BIG.RAW": BIG, "EMPTY.RAW": b"",
          "NEW.RAW": NEW, "IN.RAW": b"zz"}
LIB_A = library(("A", b"aa"))


# --------------------------------------------------------------------- the table

class Step:
    """One command. args: the words after the program's name, where {D}
    stands for the folder of the scenario's disk (A:\\ or B:\\ on DOS, or the
    subfolder DISK\\ when the disk has no drive letter; disk/
    on the host). status: the exit status both must give; text: a line both
    must print. fsize: the host's file size limit, standing in for DOS's full
    disk. skip: files whose bytes are not compared (only that they exist).
    keeps: files that must hold the given bytes after the step, on both."""

    def __init__(self, args, status=0, text=None, fsize=None, skip=(), keeps=None):
        self.args = args.split() if isinstance(args, str) else list(args)
        self.status, self.text, self.fsize, self.skip = status, text, fsize, set(skip)
        self.keeps = keeps or {}  # files that must hold these bytes afterwards


class Scenario:
    def __init__(self, name, title, steps, files=None, dirs=(), readonly=(), disk=None,
                 disk_readonly=False, dos_only=False, expect_files=None, mount_d=False):
        self.name, self.title, self.steps = name, title, steps
        self.files = dict(files or {})
        self.dirs, self.readonly = dirs, readonly
        self.disk = disk                    # (drive letter, files on it, filler bytes)
        self.disk_readonly = disk_readonly  # the host's stand-in for a full root folder
        self.dos_only = dos_only
        self.expect_files = expect_files    # dos_only: the folder's files at the end
        self.mount_d = mount_d              # D: is a second name for the folder


USE = "Creating new library \n"
E_SOUND = "ERROR:  Can't open sound file "
E_LIB = "ERROR:  Can't open library file "
E_NOKEY = "ERROR:  No resource found with specified key "
E_INUSE = "ERROR:  Key is already in use "
E_DAMAGED = "ERROR:  Library file is damaged "
E_TEMP_WRITE = "ERROR:  Can't write temporary file "
E_TEMP_OPEN = "ERROR:  Can't open temporary file "
E_SOUND_WRITE = "ERROR:  Can't write sound file "
SYNTAX = "SYNTAX:"

# A library on the small disk: 6034 bytes, and 4 clusters (2 KB) left free.
DISK_LIB = library(("A", pattern(3000, 4)), ("B", pattern(3000, 5)))
DISK_FILL = (fatimage.CLUSTERS - 12 - 4) * fatimage.SECTOR
# A disk whose root folder is full: the library and 63 empty files.
ROOT_FULL = {"LIB.RES": LIB_A}
ROOT_FULL.update({"F%02d.DAT" % i: b"" for i in range(63)})
ROOT_FULL["F00.DAT"] = b"the user's bytes"

SCENARIOS = [
    Scenario("S01", "build, list, extract, update and remove", [
        Step("LIB.RES + BOOM.RAW boom", text=USE),
        Step("LIB.RES + CRASH.RAW crash"),
        Step("LIB.RES + BIG.RAW big"),
        Step("LIB.RES + EMPTY.RAW zero"),
        Step("LIB.RES ="),
        Step("LIB.RES"),
        Step("LIB.RES * BoOm OUT.RAW"),
        Step("LIB.RES * big OUT2.RAW"),
        Step("LIB.RES * zero OUT3.RAW"),
        Step("LIB.RES +- crash NEW.RAW"),
        Step("LIB.RES -+ boom BIG.RAW"),
        Step("LIB.RES - big"),
        Step("LIB.RES - zero"),
        Step("LIB.RES - crash"),
        Step("LIB.RES - boom"),
        Step("LIB.RES ="),
    ], files=SOUNDS),
    Scenario("S02", "keys: upper case, eight characters, in use", [
        Step("LIB.RES + BOOM.RAW boom", text=USE),
        Step("LIB.RES + CRASH.RAW BOOMING"),
        Step("LIB.RES + BOOM.RAW eightchr"),
        Step("LIB.RES + CRASH.RAW twelvechars!"),
        Step(["LIB.RES", "+", "IN.RAW", "\xe9t\xe9"]),
        Step("LIB.RES + CRASH.RAW Boom", 1, E_INUSE),
        Step("LIB.RES + CRASH.RAW eightchrX", 1, E_INUSE),
        Step("LIB.RES - twelvechXY"),
        Step("LIB.RES"),
    ], files=SOUNDS),
    Scenario("S03", "the command line: usage and unknown words", [
        Step("", 1, SYNTAX),
        Step("LIB.RES = extra", 1, SYNTAX),
        Step("LIB.RES + IN.RAW", 1, SYNTAX),
        Step("LIB.RES + IN.RAW KEY extra", 1, SYNTAX),
        Step("LIB.RES -", 1, SYNTAX),
        Step("LIB.RES - A B", 1, SYNTAX),
        Step("LIB.RES * KEY", 1, SYNTAX),
        Step("LIB.RES +- KEY", 1, SYNTAX),
        Step("NEW.RES + IN.RAW", 1, SYNTAX),
        Step("LIB.RES add IN.RAW KEY"),
        Step("LIB.RES ++"),
        Step("LIB.RES =="),
    ], files={"LIB.RES": u16(0), "IN.RAW": b"zz"}),
    Scenario("S04", "error lines and what survives them", [
        Step("LIB.RES + MISSING.RAW B", 1, E_SOUND),
        Step("LIB.RES + IN.RAW a", 1, E_INUSE),
        Step("LIB.RES - B", 1, E_NOKEY),
        Step("LIB.RES +- B IN.RAW", 1, E_NOKEY),
        Step("LIB.RES +- a MISSING.RAW", 1, E_SOUND),
        Step("LIB.RES * A NODIR\\OUT.RAW", 1, E_SOUND),
        Step("LIB.RES + SUBDIR B", 1, E_SOUND),
        Step("LIB.RES * B OUT.RAW", 1, E_NOKEY),
        Step("LIB.RES * A LIB.RES", 1, "ERROR:  Sound file is the library file "),
        Step("LIB.RES * A .\\LIB.RES", 1, "ERROR:  Sound file is the library file "),
        Step("MISSING.RES - A", 1, E_LIB),
        Step("MISSING.RES * A OUT2.RAW", 1, E_LIB),
        Step("MISSING.RES =", 1, E_LIB),
        Step("MISSING.RES", 1, E_LIB),
        Step("SUBDIR =", 1, E_LIB),
        Step("SUBDIR + IN.RAW A", 1, E_LIB),
        Step("SUBDIR - A", 1, E_LIB),
        Step("NUL =", 1, E_LIB),  # DOS: a device, never read as a library
        Step("CON - A", 1, E_LIB),
        Step("NODIR\\LIB.RES + IN.RAW A", 1, "ERROR:  Can't create new library "),
        Step("NEW.RES + MISSING.RAW A", 1, E_SOUND),
        Step("NEW.RES"),
    ], files={"LIB.RES": LIB_A, "IN.RAW": b"zz"}, dirs=["SUBDIR"]),
    Scenario("S05", "damaged libraries are reported and never written back", [
        Step(w + a, s, t)
        for lib in ("EMPTY.RES", "ONE.RES", "NEG.RES", "SHORT.RES", "PAST.RES", "FAR.RES")
        for w, a, s, t in [
            (lib, "", 1, E_DAMAGED),
            (lib, " + IN.RAW C", 1, E_DAMAGED),
            (lib, " - A", 1, E_DAMAGED),
            (lib, " +- A IN.RAW", 1, E_DAMAGED),
            (lib, " * B OUT.RAW", 1, E_DAMAGED),
            (lib, " * A OUT.RAW", 0 if lib in ("PAST.RES", "FAR.RES") else 1, None),
        ]
    ], files={
        "IN.RAW": b"zz",
        "EMPTY.RES": b"",
        "ONE.RES": b"\0",
        "NEG.RES": u16(0xFFFF) + entry("A", 18, 4) + b"aaaa",
        "SHORT.RES": u16(3) + entry("A", 50, 4) + entry("B", 54, 0) + b"xx",
        "PAST.RES": u16(2) + entry("A", 34, 4) + entry("B", 38, 9) + b"aaaabb",
        "FAR.RES": u16(2) + entry("A", 34, 4) + entry("B", 0xFFFFFFF0, 0x20) + b"aaaa",
    }),
    Scenario("S06", "blocks out of order with gaps, written back contiguous", [
        Step("LIB.RES"),
        Step("LIB.RES * A OUT.RAW"),
        Step("LIB.RES * B OUT2.RAW"),
        Step("LIB.RES + IN.RAW C"),
        Step("LIB.RES"),
    ], files={"IN.RAW": b"cc",
              "LIB.RES": u16(2) + entry("A", 100, 5) + entry("B", 40, 10) + b"?" * 6 +
              b"B" * 10 + b"?" * 50 + b"A" * 5}),
    Scenario("S07", "read-only files", [
        # A library without write permission is replaced like any other (its
        # folder takes the new file); an output file without it is refused.
        Step("RO.RES + IN.RAW B"),
        Step("RO.RES * A ROOUT.RAW", 1, E_SOUND),
        Step("RO.RES * B OUT.RAW"),
    ], files={"RO.RES": LIB_A, "ROOUT.RAW": b"keep me", "IN.RAW": b"zz"},
        readonly=["RO.RES", "ROOUT.RAW"]),
    Scenario("S08", "a full disk leaves the library as it was", [
        Step("{D}LIB.RES + BIG.RAW C", 1, E_TEMP_WRITE, fsize=1024),
        Step("{D}LIB.RES - B", 1, E_TEMP_WRITE, fsize=1024),
        Step("{D}LIB.RES +- A BIG.RAW", 1, E_TEMP_WRITE, fsize=1024),
        Step("{D}LIB.RES * A {D}OUT.RAW", 1, E_SOUND_WRITE, fsize=1024, skip=["OUT.RAW"]),
        Step("{D}LIB.RES", skip=["OUT.RAW"]),
    ], files=SOUNDS, disk=("A", {"LIB.RES": DISK_LIB}, DISK_FILL)),
    Scenario("S09", "no room for the temporary file", [
        # DOS: the root folder of the disk has no free entry; the host: the
        # folder takes no new file.
        Step("{D}LIB.RES + IN.RAW B", 1, E_TEMP_OPEN),
        Step("{D}LIB.RES - A", 1, E_TEMP_OPEN),
        Step("{D}LIB.RES +- A IN.RAW", 1, E_TEMP_OPEN),
        Step("{D}LIB.RES * A OUT.RAW"),
        # A file with contents is never written in place: it stays as it was.
        Step("{D}LIB.RES * A {D}F00.DAT", 1, E_TEMP_OPEN, keeps={"F00.DAT": b"the user's bytes"}),
    ], files={"IN.RAW": b"zz"}, disk=("B", ROOT_FULL, 0), disk_readonly=True),
    Scenario("S10", "a library in another folder: its files are made there", [
        Step("{D}LIB.RES + BOOM.RAW boom", text=USE),
        Step("{D}LIB.RES + CRASH.RAW crash"),
        Step("{D}LIB.RES +- boom NEW.RAW"),
        Step("{D}LIB.RES - crash"),
        Step("{D}LIB.RES * boom {D}OUT.RAW"),
        Step("{D}LIB.RES * boom {D}LIB.RES", 1, "ERROR:  Sound file is the library file "),
        Step("{D}LIB.RES"),
    ], files=SOUNDS, disk=(None, {}, 0)),
    Scenario("S11", "an extraction that fails leaves an existing file as it was", [
        Step("LIB.RES * NOPE KEEP.RAW", 1, E_NOKEY, keeps={"KEEP.RAW": b"the user's own bytes"}),
        Step("LIB.RES * NOPE NEW.RAW", 1, E_NOKEY),
        Step("LIB.RES * A KEEP.RAW"),
    ], files={"LIB.RES": LIB_A, "KEEP.RAW": b"the user's own bytes"}),
]

# After an interruption: the files the DOS replacement leaves, and what a
# later run makes of them.
OLD_LIB = library(("OLD", b"old bytes"))
NEW_LIB = library(("NEW", b"new bytes"))
TOKEN = "5EC0A1D2"
MARK = b"VELDAR" + TOKEN.encode() + b"\r\n"  # ends a temporary file being written


def check_value(data):
    """The check value of a complete temporary file: FNV-1a of its first 512 bytes."""
    h = 2166136261
    for b in data[:512]:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def record(temp="VELDAR.$$$", done=None, library_name="LIB.RES"):
    """The lock file's record of a change of LIB.RES; done: the complete file's bytes."""
    text = b"VELDAR RECORD 2\r\n" + library_name.encode() + b"\r\n" + temp.encode() + b" " + \
        TOKEN.encode() + b"\r\n"
    if done is not None:
        text += b"DONE %08X %08X\r\n" % (len(done), check_value(done))
    return text


def old_record(temp, done=False):
    """An older veldar's record: names without anything that proves them."""
    return b"VELDAR\r\nLIB.RES\r\n" + temp.encode() + b"\r\n" + (b"DONE\r\n" if done else b"")


E_UNCHECKED = ("ERROR:  Lock file of veldar's that can't be checked, left as it is (remove it "
               "once no veldar uses the library): C:\\%s\\VELDAR.LCK ")
E_NOT_OURS = "ERROR:  Not a lock file of veldar's, left as it is: C:\\%s\\VELDAR.LCK "

RECOVERY = [
    Scenario("R01", "an older veldar's one-line record is no proof: nothing is touched", [
        Step("LIB.RES + IN.RAW B", 1, E_NOT_OURS % "R01"),
        Step("LIB.RES", 1, E_LIB),
    ], files={"VELDAR.LCK": b"LIB.RES\r\n", "VELDAR.OLD": OLD_LIB, "VELDAR.$$$": NEW_LIB,
              "IN.RAW": b"zz"},
        dos_only=True, expect_files={"VELDAR.LCK": b"LIB.RES\r\n", "VELDAR.OLD": OLD_LIB,
                                     "VELDAR.$$$": NEW_LIB, "IN.RAW": b"zz"}),
    Scenario("R02", "a complete temporary file whose library is gone takes its place", [
        Step("LIB.RES", 0, "Interrupted run: library C:\\R02\\LIB.RES put in place from VELDAR.$01 "),
        Step("LIB.RES + IN.RAW B"),
    ], files={"VELDAR.LCK": record("VELDAR.$01", done=NEW_LIB), "VELDAR.$01": NEW_LIB,
              "VELDAR.$$$": b"the user's", "IN.RAW": b"zz"},
        dos_only=True,
        expect_files={"LIB.RES": library(("NEW", b"new bytes"), ("B", b"zz")), "IN.RAW": b"zz",
                      "VELDAR.$$$": b"the user's"}),
    Scenario("R03", "a temporary file not yet complete, with its run's mark, is removed", [
        Step("LIB.RES * OLD OUT.RAW", 0,
             "Interrupted run: temporary file C:\\R03\\VELDAR.$$$ removed "),
    ], files={"VELDAR.LCK": record(), "VELDAR.$$$": b"half" + bytes(40) + MARK, "LIB.RES": OLD_LIB},
        dos_only=True, expect_files={"LIB.RES": OLD_LIB, "OUT.RAW": b"old bytes"}),
    Scenario("R04", "files that no record names are the user's: never deleted", [
        Step("LIB.RES"),
        Step("LIB.RES + IN.RAW B"),
        Step("LIB.RES - B"),
    ], files={"VELDAR.LCK": b"", "VELDAR.OLD": OLD_LIB, "VELDAR.$$$": b"mine", "LIB.RES": NEW_LIB,
              "IN.RAW": b"zz"},
        dos_only=True, expect_files={"LIB.RES": NEW_LIB, "VELDAR.OLD": OLD_LIB,
                                     "VELDAR.$$$": b"mine", "IN.RAW": b"zz"}),
    Scenario("R05", "veldar's own names are no library names; names beyond 8.3 are refused", [
        Step("VELDAR.LCK + IN.RAW A", 1, "ERROR:  Library name is one of veldar's own files "),
        Step("VELDAR.$$$ =", 1, E_LIB),
        Step("LONGNAME1.RES + IN.RAW A", 1, E_LIB),
        Step("LONGNAME1.RES", 1, E_LIB),
        Step("LIB.RES * A OUT.RAWX", 1, E_SOUND),
        Step("LIB.RES + LONGSOUND.RAW A", 1, E_SOUND),
    ], files={"LIB.RES": LIB_A, "IN.RAW": b"zz", "LONGNAME.RES": LIB_A, "LONGSOUN.RAW": b"zz"},
        dos_only=True, expect_files={"LIB.RES": LIB_A, "IN.RAW": b"zz", "LONGNAME.RES": LIB_A,
                                     "LONGSOUN.RAW": b"zz"}),
    Scenario("R06", "a lock file that veldar did not write is refused and left alone", [
        Step("LIB.RES + IN.RAW B", 1,
             "ERROR:  Not a lock file of veldar's, left as it is: C:\\R06\\VELDAR.LCK "),
        Step("LIB.RES"),
    ], files={"VELDAR.LCK": b"my notes", "LIB.RES": LIB_A, "IN.RAW": b"zz"},
        dos_only=True, expect_files={"VELDAR.LCK": b"my notes", "LIB.RES": LIB_A, "IN.RAW": b"zz"}),
    Scenario("R07", "another drive letter for the library's folder is seen through", [
        Step("LIB.RES * A D:\\LIB.RES", 1, "ERROR:  Sound file is the library file "),
    ], files={"LIB.RES": LIB_A}, dos_only=True, mount_d=True, expect_files={"LIB.RES": LIB_A}),
]

# Records that name files they cannot prove: an older veldar's (names alone)
# and damaged or foreign ones are refused; a record of ours touches no file
# that does not prove to be its run's. Each in a folder of its own.
USERS = {"NOTES.TXT": b"the user's notes", "VELDAR.$$$": b"the user's own file", "IN.RAW": b"zz"}
for name, title, lock, lib, steps, left in [
    ("P1", "an older record naming the library as its temporary file", old_record("LIB.RES"),
     OLD_LIB, "refuse", {}),
    ("P2", "an older record naming the user's file as its temporary file",
     old_record("NOTES.TXT"), OLD_LIB, "refuse", {}),
    ("P3", "an older record, done, naming the user's file for a missing library",
     old_record("NOTES.TXT", done=True), None, "refuse", {}),
    ("P4", "an older record, done, the library in place, the user's VELDAR.$$$ since",
     old_record("VELDAR.$$$", done=True), NEW_LIB, "refuse", {}),
    ("P5", "a record whose temporary file is not one of veldar's names",
     record("NOTES.TXT"), OLD_LIB, "refuse", {}),
    ("P6", "a record, done, the library in place, the user's VELDAR.$$$ since",
     record(done=NEW_LIB), NEW_LIB, "spent", {"LIB.RES": NEW_LIB}),
    ("P7", "a record, the user's VELDAR.$$$ without the run's mark", record(), OLD_LIB, "spent",
     {"LIB.RES": OLD_LIB}),
    ("P8", "a record, done, the library missing, the user's VELDAR.$$$ not the file recorded",
     record(done=NEW_LIB), None, "spent", {}),
]:
    files = dict(USERS, **{"VELDAR.LCK": lock})
    if lib is not None:
        files["LIB.RES"] = lib
    if steps == "refuse":
        run_steps = [Step("LIB.RES + IN.RAW B", 1, E_UNCHECKED % name)]
        expect = dict(files)
    else:
        # The listing finishes the record: the lock file goes, the user's files stay.
        run_steps = [Step("LIB.RES", 0 if lib is not None else 1)]
        expect = dict(USERS, **left)
    RECOVERY.append(Scenario(name, title, run_steps, files=files, dos_only=True,
                             expect_files=expect))
RECOVERY += [
    Scenario("P9", "a record cut short in its DONE line: the complete file, marked, goes", [
        Step("LIB.RES", 0, "Interrupted run: temporary file C:\\P9\\VELDAR.$$$ removed "),
    ], files={"VELDAR.LCK": record(done=NEW_LIB)[:-7], "VELDAR.$$$": NEW_LIB + MARK,
              "LIB.RES": OLD_LIB}, dos_only=True, expect_files={"LIB.RES": OLD_LIB}),
    Scenario("P10", "a record cut short in its temporary file's line names nothing yet", [
        Step("LIB.RES"),
    ], files={"VELDAR.LCK": record()[:-6], "VELDAR.$$$": b"the user's", "LIB.RES": OLD_LIB},
        dos_only=True, expect_files={"LIB.RES": OLD_LIB, "VELDAR.$$$": b"the user's"}),
]


# --------------------------------------------------------------------- running

def read_or_empty(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def as_user():
    """The prefix that runs a command as the unprivileged user, if root."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


def give_away(path):
    if os.geteuid() != 0:
        return
    for top, dirs, files in os.walk(path):
        os.chown(top, NOBODY, NOBODY)
        for name in files:
            os.chown(os.path.join(top, name), NOBODY, NOBODY)


def put_files(folder, scenario):
    os.makedirs(folder)
    for name, data in scenario.files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    for name in scenario.dirs:
        os.makedirs(os.path.join(folder, name))


def snapshot(folder, ignore=("FILLER.BIN",)):
    files = {}
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and name not in ignore:
                with open(path, "rb") as f:
                    files[name.upper()] = f.read()
    return files


def run_host(veldar, work, scenario):
    """Runs the scenario's commands with the host veldar; one result per step."""
    folder = os.path.join(work, "host", scenario.name)
    disk = os.path.join(folder, "disk")
    put_files(folder, scenario)
    if scenario.disk:
        os.makedirs(disk)
        for name, data in scenario.disk[1].items():
            with open(os.path.join(disk, name), "wb") as f:
                f.write(data)
    give_away(folder)
    for name in scenario.readonly:
        os.chmod(os.path.join(folder, name), 0o444)
    if scenario.disk_readonly:
        os.chmod(disk, 0o555)
    results = []
    for step in scenario.steps:
        args = [a.replace("{D}", "disk/").replace("\\", "/") for a in step.args]

        def limit(step=step):
            if step.fsize:
                resource.setrlimit(resource.RLIMIT_FSIZE, (step.fsize, step.fsize))

        proc = subprocess.run(as_user() + [veldar] + [a.encode("latin-1") for a in args],
                              cwd=folder, stdout=subprocess.PIPE, preexec_fn=limit)
        results.append((proc.stdout, proc.returncode, snapshot(folder), snapshot(disk)))
    if scenario.disk_readonly:
        os.chmod(disk, 0o755)
    return results


def disk_folder(s):
    """The DOS folder that {D} stands for."""
    if not s.disk:
        return ""
    return s.disk[0] + ":\\" if s.disk[0] else "DISK\\"


def dos_batch(scenarios, cdrive):
    """The session's commands: per step the program, its status, a snapshot."""
    lines = ["@ECHO OFF"]
    for s in scenarios:
        if s.disk and s.disk[0]:
            lines.append("IMGMOUNT %s C:\\%s.IMG -t floppy > NUL" % (s.disk[0], s.name))
    for s in scenarios:
        lines.append("CD \\%s" % s.name)
        if s.mount_d:
            lines.append("MOUNT D %s > NUL" % os.path.join(cdrive, s.name))
        for i, step in enumerate(s.steps, 1):
            drive = disk_folder(s)
            args = " ".join(a.replace("{D}", drive) for a in step.args)
            out = "H:\\%s\\%d" % (s.name, i)
            lines.append("MD %s" % out)
            lines.append(("C:\\VELDAR.COM %s" % args).rstrip() + " > %s\\OUT.TXT" % out)
            label = "%s_%d" % (s.name, i)
            for status in (2, 1):
                lines.append("IF ERRORLEVEL %d ECHO %d > %s\\RC.TXT" % (status, status, out))
                lines.append("IF ERRORLEVEL %d GOTO %s" % (status, label))
            lines.append("ECHO 0 > %s\\RC.TXT" % out)
            lines.append(":%s" % label)
            lines.append("MD %s\\C" % out)
            lines.append("COPY *.* %s\\C > NUL" % out)
            if s.disk:
                lines.append("MD %s\\D" % out)
                lines.append("COPY %s*.* %s\\D > NUL" % (disk_folder(s), out))
    lines.append("ECHO done > H:\\DONE.TXT")
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


def run_dos(dos_veldar, work, scenarios, timeout):
    session = os.path.join(work, "dos")
    cdrive, hdrive, home = (os.path.join(session, d) for d in ("c", "h", "home"))
    for d in (cdrive, hdrive, home):
        os.makedirs(d)
    shutil.copyfile(dos_veldar, os.path.join(cdrive, "VELDAR.COM"))
    for s in scenarios:
        put_files(os.path.join(cdrive, s.name), s)
        os.makedirs(os.path.join(hdrive, s.name))
        if s.disk and not s.disk[0]:
            sub = os.path.join(cdrive, s.name, "DISK")
            os.makedirs(sub)
            for name, data in s.disk[1].items():
                with open(os.path.join(sub, name), "wb") as f:
                    f.write(data)
        elif s.disk:
            image = os.path.join(cdrive, s.name + ".IMG")
            files = [(n, d) for n, d in s.disk[1].items()]
            if s.disk[2]:
                files.insert(0, ("FILLER.BIN", bytes(s.disk[2])))
            fatimage.make(image, files)
    with open(os.path.join(hdrive, "RUN.BAT"), "wb") as f:
        f.write(dos_batch(scenarios, cdrive))
    args = dosrun.parse_args(["--sbtype", "none", "--cycles", "max", "X"])
    conf = os.path.join(session, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(dosrun.dosbox_conf(args, cdrive, hdrive))
    give_away(session)
    for s in scenarios:
        for name in s.readonly:
            os.chmod(os.path.join(cdrive, s.name, name), 0o444)
    env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    dosbox = os.environ.get("DOSRUN_DOSBOX", "dosbox")
    with open(os.path.join(session, "dosbox.log"), "wb") as log:
        try:
            subprocess.run(as_user() + [dosbox, "-conf", conf, "-noconsole"], cwd=session,
                           env=env, stdin=subprocess.DEVNULL, stdout=log,
                           stderr=subprocess.STDOUT, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
    if not os.path.exists(os.path.join(hdrive, "DONE.TXT")):
        return None
    results = {}
    for s in scenarios:
        per_step = []
        for i in range(1, len(s.steps) + 1):
            out = os.path.join(hdrive, s.name, str(i))
            with open(os.path.join(out, "OUT.TXT"), "rb") as f:
                text = f.read()
            with open(os.path.join(out, "RC.TXT"), "rb") as f:
                status = int(f.read().strip())
            per_step.append((text, status, snapshot(os.path.join(out, "C")),
                             snapshot(os.path.join(out, "D"))))
        results[s.name] = per_step
    return results


# --------------------------------------------------------------------- comparing

def shown(data):
    return data.decode("latin-1").replace("\n", "\\n")


def files_differ(dos, host, skip):
    notes = []
    for name in sorted(set(dos) | set(host)):
        if name not in dos or name not in host:
            notes.append("%s only on %s" % (name, "DOS" if name in dos else "the host"))
        elif name not in skip and dos[name] != host[name]:
            notes.append("%s differs (%d bytes on DOS, %d on the host)"
                         % (name, len(dos[name]), len(host[name])))
    return notes


def dos_text_problems(raw):
    problems = []
    if b"\n" in raw.replace(b"\r\n", b""):
        problems.append("a line end without CR")
    return problems


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--host-veldar", required=True)
    p.add_argument("--dos-veldar", required=True)
    p.add_argument("--keep", action="store_true", help="keep the work folder")
    p.add_argument("--timeout", type=float, default=240)
    p.add_argument("-v", "--verbose", action="store_true")
    opts = p.parse_args(argv)

    # A folder of its own under the system's temporary folder, which the
    # unprivileged user can reach (a build tree under /root cannot be), with
    # copies of both programs.
    work = tempfile.mkdtemp(prefix="veldar-compare-")
    os.chmod(work, 0o755)
    host_veldar = os.path.join(work, "veldar")
    shutil.copy2(opts.host_veldar, host_veldar)
    scenarios = SCENARIOS + RECOVERY
    dos = run_dos(opts.dos_veldar, work, scenarios, opts.timeout)
    if dos is None:
        print("FAIL: the DOSBox session did not finish (see %s/dos/dosbox.log)" % work)
        return 1

    failures = 0
    for s in scenarios:
        host = None if s.dos_only else run_host(host_veldar, work, s)
        print("%s %s" % (s.name, s.title))
        for i, step in enumerate(s.steps):
            text, status, cfiles, dfiles = dos[s.name][i]
            line = text.replace(b"\r\n", b"\n")
            notes = dos_text_problems(text)
            if host is not None:
                htext, hstatus, hcfiles, hdfiles = host[i]
                if line != htext:
                    notes.append("text differs:\n      DOS:  %s\n      host: %s"
                                 % (shown(line), shown(htext)))
                if status != hstatus:
                    notes.append("exit status %d on DOS, %d on the host" % (status, hstatus))
                notes += files_differ(cfiles, hcfiles, step.skip)
                notes += ["disk: " + n for n in files_differ(dfiles, hdfiles, step.skip)]
            for name, data in step.keeps.items():
                if cfiles.get(name, dfiles.get(name)) != data:
                    notes.append("%s does not hold its bytes any more" % name)
            if status != step.status:
                notes.append("exit status %d, expected %d" % (status, step.status))
            if step.text is not None and step.text.encode("latin-1") not in line:
                notes.append("no \"%s\" in: %s" % (step.text, shown(line)))
            if s.expect_files is not None and i == len(s.steps) - 1 and cfiles != s.expect_files:
                notes.append("files at the end: %s, expected %s"
                             % (sorted(cfiles), sorted(s.expect_files)))
                notes += files_differ(cfiles, s.expect_files, ())
            verdict = "same" if host is not None else "as expected"
            print("  %-34s %s" % (" ".join(step.args) or "(no arguments)",
                                  "FAIL" if notes else verdict))
            for n in notes:
                print("      " + n)
            if opts.verbose and not notes:
                print("      " + shown(line))
            failures += bool(notes)
    print("%d of %d commands differ" % (failures, sum(len(s.steps) for s in scenarios))
          if failures else "VELDAR.COM and veldar agree on every command")
    if failures or opts.keep:
        print("the files are kept in %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
