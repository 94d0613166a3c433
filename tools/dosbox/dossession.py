"""What a DOSBox session is made of: the DOS drive's files, the session's
batch file, DOSBox's configuration and its autoexec. dosrun.py builds each
session from these."""

import os
import re
import shutil

DOS_NAME = re.compile(r"^[A-Z0-9_$~!#%&{}()@'^-]{1,8}(\.[A-Z0-9_$~!#%&{}()@'^-]{1,3})?$")


def copy_into(drive, spec):
    """Copy a host file or folder onto the DOS drive; returns its DOS name."""
    src, sep, name = spec.partition("=")
    if not sep:
        name = os.path.basename(os.path.normpath(src))
    if not os.path.exists(src):
        raise FileNotFoundError("no such file or folder: %s" % src)
    dest = os.path.join(drive, *name.replace("\\", "/").split("/"))
    for part in name.replace("\\", "/").split("/"):
        if not DOS_NAME.match(part.upper()):
            raise ValueError("not a DOS 8.3 name: %s (use PATH=DOSNAME)" % part)
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    if os.path.isdir(src):
        shutil.copytree(src, dest, dirs_exist_ok=True)
    else:
        shutil.copyfile(src, dest)
    return name.replace("/", "\\")


def batch_file(args, program_line):
    """The session's commands, CR LF separated as DOS expects."""
    lines = ["@ECHO OFF"]
    if args.no_blaster:
        lines.append("SET BLASTER=")
    elif args.blaster is not None:
        lines.append("SET BLASTER=" + args.blaster)
    for i, cmd in enumerate(args.before, 1):
        lines.append("%s > H:\\B%d.TXT" % (cmd, i))
    lines.append(program_line if args.window else program_line + " > H:\\OUT.TXT")
    for n in range(255, 0, -1):
        lines.append("IF ERRORLEVEL %d GOTO S%d" % (n, n))
    lines.append("ECHO 0 > H:\\RC.TXT")
    lines.append("GOTO RAN")
    for n in range(255, 0, -1):
        lines.append(":S%d" % n)
        lines.append("ECHO %d > H:\\RC.TXT" % n)
        lines.append("GOTO RAN")
    lines.append(":RAN")
    for i, cmd in enumerate(args.after, 1):
        lines.append("%s > H:\\A%d.TXT" % (cmd, i))
    lines.append("ECHO done > H:\\DONE.TXT")
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


def dosbox_conf(args, cdrive, hdrive):
    window = args.window
    return "\n".join([
        "[sdl]",
        "fullscreen=false",
        "output=surface",
        "autolock=false",
        "waitonerror=false",
        "[dosbox]",
        "machine=svga_s3",
        "memsize=%d" % args.memsize,
        "captures=capture",
        "[render]",
        "frameskip=0",
        "[cpu]",
        "core=normal",
        "cputype=auto",
        "cycles=%s" % args.cycles,
        "[mixer]",
        "nosound=false",
        "rate=%d" % args.rate,
        "blocksize=%d" % args.blocksize,
        "prebuffer=25",
        "[midi]",
        "mpu401=none",
        "mididevice=none",
        "[sblaster]",
        "sbtype=%s" % args.sbtype,
        "sbbase=%s" % args.sbbase,
        "irq=%d" % args.irq,
        "dma=%d" % args.dma,
        "hdma=%d" % args.hdma,
        "sbmixer=true",
        "oplmode=auto",
        "oplrate=%d" % args.rate,
        "[gus]",
        "gus=false",
        "[speaker]",
        "pcspeaker=true",
        "pcrate=44100",
        "tandy=off",
        "disney=false",
        "[joystick]",
        "joysticktype=none",
        "[serial]",
        "serial1=disabled",
        "serial2=disabled",
        "[dos]",
        "xms=%s" % ("true" if args.xms == "on" else "false"),
        "ems=true",
        "umb=true",
        "keyboardlayout=none",
        "[ipx]",
        "ipx=false",
        "[autoexec]",
    ] + autoexec(args, cdrive, hdrive) + [""])


def autoexec(args, cdrive, hdrive):
    """The session's start: quiet, so that the window shows the program alone.
    With --capture the session does not EXIT: dosrun ends DOSBox after the
    tail."""
    lines = [
        "@ECHO OFF",
        'MOUNT C "%s" > NUL' % cdrive,
        'MOUNT H "%s" > NUL' % hdrive,
        "C:",
    ]
    if args.window:
        lines.append("CLS")
    lines.append("CALL H:\\RUN.BAT")
    if not args.capture:
        lines.append("EXIT")
    return lines
