#!/usr/bin/env python3
"""check_tone.py FILE.wav: the capture holds TONE.COM's 1000 Hz for ~1 s."""

import struct
import sys
import wave

with wave.open(sys.argv[1], "rb") as w:
    assert w.getnchannels() == 2 and w.getsampwidth() == 2, "not 16-bit stereo"
    rate = w.getframerate()
    frames = w.readframes(w.getnframes())
left = struct.unpack("<%dh" % (len(frames) // 2), frames)[0::2]

# The tone is where the signal changes sign (a speaker switched off holds
# its last level, so loudness alone does not mark the end).
crossings = [i for i in range(len(left) - 1)
             if (left[i] > 0) != (left[i + 1] > 0) and abs(left[i] - left[i + 1]) > 2000]
if len(crossings) < 2:
    sys.exit("no tone in the capture (%d frames)" % len(left))
seconds = (crossings[-1] - crossings[0]) / rate
hertz = (len(crossings) - 1) / 2 / seconds
print("tone of %.3f s at %.1f Hz in %d frames at %d Hz" % (seconds, hertz, len(left), rate))
# 18 ticks are 0.989 s; the speaker's frequency is 1000.15 Hz.
if not 0.9 < seconds < 1.1:
    sys.exit("tone lasts %.3f s" % seconds)
if not 985 < hertz < 1015:
    sys.exit("tone is %.1f Hz: the capture is stretched or squeezed" % hertz)
