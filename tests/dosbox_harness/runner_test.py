#!/usr/bin/env python3
"""runner_test.py CASE DOSRUN [PROGRAM]: the DOSBox runner's behaviour for a
person at a terminal.

  interrupt DOSRUN HANG.COM     Ctrl-C (SIGINT) and SIGTERM given to dosrun while a
                                program hangs stop DOSBox too, and its work folder goes;
                                SIGINT too when dosrun was started with it ignored (as a
                                script's background job is)
  window_capture DOSRUN         --window with --capture is refused at once, and so is
                                --window without a display
  window_screen DOSRUN SCRDUMP.COM
                                in the window the program starts on a clean screen:
                                none of the runner's own commands are shown
"""

import os
import signal
import subprocess
import sys
import tempfile
import time


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def ignore_sigint():
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def interrupt(dosrun, program):
    for sig, ignored in ((signal.SIGINT, False), (signal.SIGTERM, False), (signal.SIGINT, True)):
        runner = subprocess.Popen([sys.executable, dosrun, "--timeout", "40", program],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  preexec_fn=ignore_sigint if ignored else None)
        # The child is DOSBox once it has exec'd: until then its command line is
        # still the runner's (seen on a loaded machine).
        deadline = time.monotonic() + 20
        dosbox, words = None, []
        while b"-conf" not in words and time.monotonic() < deadline:
            time.sleep(0.1)
            for kid in children(runner.pid):
                try:
                    with open("/proc/%d/cmdline" % kid, "rb") as f:
                        words = f.read().split(b"\0")
                except OSError:
                    continue
                if b"-conf" in words:
                    dosbox = kid
                    break
        if dosbox is None:
            runner.kill()
            sys.exit("dosrun started no DOSBox")
        work = os.path.dirname(words[words.index(b"-conf") + 1].decode())
        time.sleep(1.5)  # DOSBox is up and the program hangs
        runner.send_signal(sig)
        try:
            _, err = runner.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            runner.kill()
            sys.exit("dosrun did not end after %s" % sig.name)
        if alive(dosbox):
            os.kill(dosbox, signal.SIGKILL)
            sys.exit("DOSBox (pid %d) still runs after %s to dosrun" % (dosbox, sig.name))
        if os.path.exists(work):
            sys.exit("the work folder %s is left after %s" % (work, sig.name))
        if runner.returncode != 130 or b"interrupted" not in err:
            sys.exit("after %s: exit %d, %r" % (sig.name, runner.returncode, err))
        print("%s%s: dosrun ended with 130, DOSBox stopped, %s removed"
              % (sig.name, " (started ignored)" if ignored else "", work))


def window_capture(dosrun):
    start = time.monotonic()
    r = subprocess.run([sys.executable, dosrun, "--window", "--capture", "x.wav", "PROG"],
                       capture_output=True, text=True)
    if r.returncode != 2 or "--capture needs the headless session" not in r.stderr:
        sys.exit("not refused: exit %d, %s" % (r.returncode, r.stderr))
    if time.monotonic() - start > 5:
        sys.exit("refused only after starting DOSBox")
    print("refused:", r.stderr.strip().splitlines()[-1])
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    r = subprocess.run([sys.executable, dosrun, "--window", "PROG"], env=env,
                       capture_output=True, text=True)
    if r.returncode != 2 or "--window needs a display" not in r.stderr:
        sys.exit("--window without a display not refused: exit %d, %s"
                 % (r.returncode, r.stderr))
    print("refused:", r.stderr.strip().splitlines()[-1])


def window_screen(dosrun, program):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    with tempfile.TemporaryDirectory() as work:
        r = subprocess.run([sys.executable, dosrun, "--window", "--timeout", "20", "--out", work,
                            program], env=env, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit("session failed: %d %s" % (r.returncode, r.stderr))
        with open(os.path.join(work, "h", "SCREEN.TXT"), "rb") as f:
            screen = f.read().decode("latin-1")
    shown = [line.rstrip() for line in screen.split("\r\n") if line.strip()]
    if shown:
        sys.exit("the screen before the program shows:\n  " + "\n  ".join(shown))
    print("the program started on a clean screen")


case = sys.argv[1]
if case == "interrupt":
    interrupt(sys.argv[2], sys.argv[3])
elif case == "window_capture":
    window_capture(sys.argv[2])
elif case == "window_screen":
    window_screen(sys.argv[2], sys.argv[3])
else:
    sys.exit("unknown case " + case)
