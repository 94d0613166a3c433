#!/usr/bin/env python3
"""Run one DOS session in DOSBox and report what happened.

    python3 tools/dosbox/dosrun.py [options] PROGRAM [ARGS...]

PROGRAM is either a host file (a .COM or .EXE; it is copied onto C: and run
by its DOS name) or a DOS command name that is already on C: or built in.
The program runs as `PROGRAM ARGS > H:\\OUT.TXT` with C:\\ as the current
directory; its output is printed on stdout (CR LF turned into LF unless
--raw) and dosrun exits with the program's exit status (0..255).

When the session itself fails, dosrun prints a message on stderr and exits
with TIMEOUT_STATUS (the hard time bound was reached and DOSBox was killed)
or FAILED_STATUS (DOSBox did not start or ended before the program did).
These two values are also valid DOS exit statuses; callers that must tell
them apart use run_session() from Python (see dostest.py) or --report.

Each run gets its own temporary folder (removed afterwards unless --out):
    c/        the DOS drive C:, filled with --copy and PROGRAM
    h/        the harness drive H:: RUN.BAT, OUT.TXT, RC.TXT, B<n>.TXT, A<n>.TXT
    home/     HOME for DOSBox, so that no user configuration is read or written
    dosbox.conf, dosbox.log
so any number of runs can go on in parallel.

Quirks found with DOSBox 0.74-3 (Debian 12):
- A session whose program exits at once takes about 0.7 s in DOSBox (0.9 s
  with this script around it); programs add their own run time, as DOSBox
  runs in real time.
- A long [autoexec] makes DOSBox quit with "Autoexec.bat file overflow"
  (20 KB did), so the session's commands (the ERRORLEVEL chain alone is
  ~10 KB) live in H:\\RUN.BAT, which the autoexec CALLs.
- ERRORLEVEL can only be read as "at least n", so RUN.BAT tests
  255, 254, ... 1 in turn and jumps to a label that writes the number.
- An unknown command prints "Illegal command: NAME." into the redirected
  output and leaves ERRORLEVEL at 0; run_session() reports it as an error.
- DOSBox sets BLASTER from [sblaster]: "A<sbbase> I<irq> D<dma> T<n>" with
  T1 sb1, T3 sb2, T2 sbpro1, T4 sbpro2, and "A.. I.. D.. H<hdma> T6" for
  sb16 (only sb16 gets an H field); sbtype=none sets no BLASTER at all.
- With SDL_AUDIODRIVER=disk the file is raw signed 16-bit LE stereo at the
  [mixer] rate. The driver writes one buffer of `blocksize` frames and then
  sleeps SDL_DISKAUDIODELAY ms, so the delay must be blocksize/rate (46 ms
  for 1024 frames at 22050 Hz); 23 ms there doubles every sample (a tone
  comes out an octave low), 46 ms with 512 frames halves the file.
- The capture starts about 75 ms after DOSBox starts and loses the last
  buffer or two when DOSBox exits. With --capture, DOSBox is therefore not
  ended by the session's EXIT but by dosrun, --tail seconds (0.5) after the
  session's last command: what the card played up to its end is recorded.
- DOSBox's window can play the sound or the disk driver can write it, not
  both: --window with --capture is refused.
- The PC speaker, switched off, holds its last level: the capture shows a
  constant offset rather than silence.
- Screen output through the BIOS or video memory is not in OUT.TXT.
- DOSBox's DOS makes no break check: a Ctrl-C (03h) in the key buffer is
  never seen by DOS calls (0Bh, 02h, 40h, 19h were tried, with BREAK ON), so
  it never raises INT 23h; its own INT 23h handler hangs the session when a
  program raises it. It never raises INT 24h either (an unmounted drive, a
  floppy image of random bytes and the read-only Z: give plain error codes),
  and its INT 24h handler returns AL unchanged. KEYFEED (BREAK, CTRLC) and
  DISKFAIL stand in for DOS there.
- [sblaster] irq=2 is taken (BLASTER says I2) but raises the master's line 2
  itself, on vector 0Ah, as a PC/XT would; on an AT a card at IRQ 2
  interrupts on IRQ 9, which is DOSBox's irq=9. DOSBox also opens master
  line 2 again after each program (a program that masks it and exits leaves
  it open), so the state after a run cannot show it masked.
- DOSBox buffers what DOS writes to a file; SIGKILL would lose the output of
  a program that hangs. At the time bound dosrun sends SIGTERM (DOSBox quits
  at once through SDL and the files are flushed), SIGKILL only if that fails.
  DOSBox runs in a session of its own (so that no terminal signal reaches it
  half-way); when dosrun itself is interrupted (Ctrl-C, SIGINT or SIGTERM,
  also when started with SIGINT ignored, as a script's background job is)
  it ends DOSBox the same way before it goes, with exit status 130.
- --window needs a display (DISPLAY or WAYLAND_DISPLAY, or SDL_VIDEODRIVER
  set by hand) and is refused without one.
- With fixed cycles, emulated time follows the instructions executed; on a
  host too busy to keep up DOSBox falls behind real time while the capture
  is paced by real time, so the capture may then be stretched or get gaps;
  timer ticks and counters inside DOS stay consistent.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import wave

from dossession import autoexec, batch_file, copy_into, dosbox_conf  # noqa: F401

TIMEOUT_STATUS = 124
FAILED_STATUS = 125
DEFAULT_TIMEOUT = 60.0
TERM_GRACE = 3.0  # seconds between SIGTERM and SIGKILL at the time bound
DEFAULT_TAIL = 0.5  # seconds recorded after the session's last command
INTERRUPTED_STATUS = 130

SB_TYPES = ("sb1", "sb2", "sbpro1", "sbpro2", "sb16", "none")


class Result:
    """What one session produced."""

    def __init__(self):
        self.status = None        # DOS exit status 0..255, None if not known
        self.output = b""         # the program's standard output, raw bytes
        self.before = []          # output of each --before command, raw bytes
        self.after = []           # output of each --after command, raw bytes
        self.error = None         # text when the session failed
        self.timed_out = False
        self.seconds = 0.0        # wall time of the DOSBox process
        self.log = ""             # DOSBox's own console output

    def exit_code(self):
        if self.timed_out:
            return TIMEOUT_STATUS
        if self.error is not None or self.status is None:
            return FAILED_STATUS
        return self.status


def text(data, raw=False):
    """Decode DOS output for printing: CR LF becomes LF unless raw."""
    if not raw:
        data = data.replace(b"\r\n", b"\n")
    return data.decode("latin-1")


def build_parser():
    p = argparse.ArgumentParser(
        prog="dosrun.py", allow_abbrev=False,
        description="Run a DOS program in DOSBox and report its output and exit status.")
    p.add_argument("command", nargs=argparse.REMAINDER,
                   help="the program (host file or DOS command) and its arguments")
    p.add_argument("--copy", action="append", default=[], metavar="PATH[=DOSNAME]",
                   help="copy a host file or folder onto C: (under DOSNAME if given)")
    p.add_argument("--sbtype", choices=SB_TYPES, default="sb16")
    p.add_argument("--sbbase", default="220", help="card base port in hex (220, 240, ...)")
    p.add_argument("--irq", type=int, default=7, help="7, 5, 3, 9, 10, 11 or 12 (2 is PC/XT-like)")
    p.add_argument("--dma", type=int, default=1)
    p.add_argument("--hdma", type=int, default=5)
    g = p.add_mutually_exclusive_group()
    g.add_argument("--blaster", metavar="VALUE",
                   help="set BLASTER to VALUE instead of what DOSBox derives")
    g.add_argument("--no-blaster", action="store_true", help="remove BLASTER")
    p.add_argument("--xms", choices=("on", "off"), default="on")
    p.add_argument("--memsize", type=int, default=16, help="MB of memory")
    p.add_argument("--cycles", default="fixed 20000",
                   help="'fixed N', N (same), 'auto' or 'max'")
    p.add_argument("--rate", type=int, default=22050, help="mixer rate in Hz")
    p.add_argument("--blocksize", type=int, default=1024, help="mixer buffer in frames")
    p.add_argument("--capture", metavar="FILE.wav", help="record the sound output")
    p.add_argument("--tail", type=float, default=DEFAULT_TAIL, metavar="SECONDS",
                   help="with --capture: seconds recorded after the session ends (%g)"
                   % DEFAULT_TAIL)
    p.add_argument("--before", action="append", default=[], metavar="CMD",
                   help="DOS command to run before the program (repeatable)")
    p.add_argument("--after", action="append", default=[], metavar="CMD",
                   help="DOS command to run after the program (repeatable)")
    p.add_argument("--timeout", type=float, metavar="SECONDS",
                   help="hard bound on the whole session (default %g s; none with --window)"
                   % DEFAULT_TIMEOUT)
    p.add_argument("--out", metavar="DIR", help="keep the session's files in DIR")
    p.add_argument("--raw", action="store_true", help="print the output bytes unchanged")
    p.add_argument("--report", metavar="FILE", help="write a JSON summary of the run")
    p.add_argument("--window", action="store_true",
                   help="show DOSBox's window and play sound, for a person")
    p.add_argument("--dosbox", default=os.environ.get("DOSRUN_DOSBOX", "dosbox"),
                   help="DOSBox executable")
    return p


def parse_args(argv):
    p = build_parser()
    args = p.parse_args(argv)
    if not args.command:
        p.error("no program given")
    try:
        base = int(args.sbbase, 16)
    except ValueError:
        p.error("--sbbase wants a hex number, e.g. 220")
    args.sbbase = "%x" % base
    c = args.cycles.strip().lower()
    if c.isdigit():
        c = "fixed " + c
    if not (c in ("auto", "max") or re.fullmatch(r"fixed \d+", c)):
        p.error("--cycles wants 'fixed N', N, 'auto' or 'max'")
    args.cycles = c
    if args.window and args.capture:
        p.error("--capture needs the headless session: DOSBox's window plays the sound "
                "and cannot record it at the same time (record without --window)")
    if args.window and not any(os.environ.get(v) for v in
                               ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")):
        p.error("--window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set "
                "(run without --window for the headless session, or set SDL_VIDEODRIVER)")
    if args.tail < 0:
        p.error("--tail must not be negative")
    if args.timeout is None:
        # A window session belongs to a person: no bound unless one is asked for.
        args.timeout = None if args.window else DEFAULT_TIMEOUT
    elif args.timeout <= 0:
        p.error("--timeout must be positive")
    return args


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def write_wav(raw_path, wav_path, rate):
    data = read_file(raw_path) or b""
    data = data[: len(data) // 4 * 4]
    with wave.open(wav_path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data)


def stop_dosbox(proc):
    """SIGTERM first: DOSBox then quits through SDL and its C library flushes
    the files, so the output written before a hang is kept."""
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(timeout=TERM_GRACE)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def wait_for_done(proc, done, args, start, result):
    """Recording: waits for the session's last command, records the tail,
    then ends DOSBox. Raises TimeoutExpired at the time bound."""
    while not os.path.exists(done):
        if proc.poll() is not None:
            return
        if args.timeout is not None and time.monotonic() - start > args.timeout:
            raise subprocess.TimeoutExpired(proc.args, args.timeout)
        time.sleep(0.02)
    time.sleep(args.tail)
    stop_dosbox(proc)


def _raise_interrupt(signum, frame):
    raise KeyboardInterrupt


def run_session(args):
    """Run the session described by parsed arguments; returns a Result."""
    result = Result()
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        work = os.path.abspath(args.out)
        for sub in ("c", "h"):
            shutil.rmtree(os.path.join(work, sub), ignore_errors=True)
    else:
        work = tempfile.mkdtemp(prefix="dosrun-")
    try:
        cdrive = os.path.join(work, "c")
        hdrive = os.path.join(work, "h")
        home = os.path.join(work, "home")
        for d in (cdrive, hdrive, home):
            os.makedirs(d, exist_ok=True)

        try:
            for spec in args.copy:
                copy_into(cdrive, spec)
            prog = args.command[0]
            if os.path.isfile(prog):
                prog = copy_into(cdrive, prog)
        except (OSError, ValueError) as e:
            result.error = str(e)
            return result
        program_line = " ".join([prog] + args.command[1:])

        with open(os.path.join(hdrive, "RUN.BAT"), "wb") as f:
            f.write(batch_file(args, program_line))
        conf = os.path.join(work, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(dosbox_conf(args, cdrive, hdrive))

        env = dict(os.environ)
        env["HOME"] = home
        raw_capture = os.path.join(work, "capture.raw")
        if not args.window:
            env["SDL_VIDEODRIVER"] = "dummy"
            if args.capture:
                env["SDL_AUDIODRIVER"] = "disk"
                env["SDL_DISKAUDIOFILE"] = raw_capture
                env["SDL_DISKAUDIODELAY"] = str(round(args.blocksize * 1000 / args.rate))
            else:
                env["SDL_AUDIODRIVER"] = "dummy"

        cmd = [args.dosbox, "-conf", conf, "-noconsole"]
        log_path = os.path.join(work, "dosbox.log")
        start = time.monotonic()
        with open(log_path, "wb") as log:
            try:
                proc = subprocess.Popen(cmd, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                        stdout=log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
            except OSError as e:
                result.error = "cannot start %s: %s" % (args.dosbox, e)
                return result
            try:
                if args.capture:
                    wait_for_done(proc, os.path.join(hdrive, "DONE.TXT"), args, start, result)
                else:
                    proc.wait(timeout=args.timeout)
            except subprocess.TimeoutExpired:
                result.timed_out = True
                stop_dosbox(proc)
            except BaseException:
                # Ctrl-C or SIGTERM: DOSBox, in its own session, would run on.
                stop_dosbox(proc)
                raise
        result.seconds = time.monotonic() - start
        result.log = (read_file(log_path) or b"").decode("latin-1")

        result.output = read_file(os.path.join(hdrive, "OUT.TXT")) or b""
        result.before = [read_file(os.path.join(hdrive, "B%d.TXT" % i)) or b""
                         for i in range(1, len(args.before) + 1)]
        result.after = [read_file(os.path.join(hdrive, "A%d.TXT" % i)) or b""
                        for i in range(1, len(args.after) + 1)]
        rc = read_file(os.path.join(hdrive, "RC.TXT"))
        if rc is not None and rc.strip().isdigit():
            result.status = int(rc.strip())

        if args.capture:
            if os.path.exists(raw_capture):
                write_wav(raw_capture, args.capture, args.rate)
            elif not args.window and not result.timed_out:
                result.error = "DOSBox wrote no sound capture"

        if result.timed_out:
            result.error = "DOSBox killed after the time bound of %g s" % args.timeout
        elif result.status is None:
            result.error = ("DOSBox ended (exit %s) before the program finished"
                            % proc.returncode)
        elif result.output.startswith(b"Illegal command:"):
            result.error = "DOS found no program: " + text(result.output).strip()
        return result
    finally:
        if not args.out:
            shutil.rmtree(work, ignore_errors=True)


def report_dict(result, raw=False):
    return {
        "status": result.status,
        "exit_code": result.exit_code(),
        "timed_out": result.timed_out,
        "error": result.error,
        "seconds": round(result.seconds, 3),
        "output": text(result.output, raw),
        "before": [text(b, raw) for b in result.before],
        "after": [text(a, raw) for a in result.after],
    }


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    # Both set here: a runner started in the background by a script inherits
    # SIGINT ignored, and would then run on to its time bound.
    signal.signal(signal.SIGTERM, _raise_interrupt)
    signal.signal(signal.SIGINT, _raise_interrupt)
    try:
        result = run_session(args)
    except KeyboardInterrupt:
        sys.stderr.write("dosrun: interrupted; DOSBox stopped\n")
        return INTERRUPTED_STATUS
    if not args.window:
        sys.stdout.write(text(result.output, args.raw))
        sys.stdout.flush()
    if args.report:
        with open(args.report, "w") as f:
            json.dump(report_dict(result, args.raw), f, indent=1)
    if result.error is not None:
        sys.stderr.write("dosrun: %s\n" % result.error)
        tail = result.log.strip().splitlines()[-8:]
        if tail and (result.timed_out or result.status is None):
            sys.stderr.write("dosrun: DOSBox said:\n  " + "\n  ".join(tail) + "\n")
    return result.exit_code()


if __name__ == "__main__":
    sys.exit(main())
