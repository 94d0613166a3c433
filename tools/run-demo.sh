#!/usr/bin/env bash
# Runs the demo DOVRANT.COM in DOSBox with its sound library beside it.
#
# With a display: DOSBox's window opens; you hear the demo and type the keys
# (digits 1-5 fire sounds, 0 fires the loop once more, any other key quits).
# Without one (a server, CI), or with DEMO_HEADLESS=1: DOSBox runs headless,
# a resident key feeder types a few digits and then quits the demo, the sound
# output is written to a WAV file, and the program's text output is shown.
#
# Headless, the recording is made at the card's own rate (22050 Hz for the
# SB16, 22222 Hz for the 8-bit cards), so that it holds the card's samples
# unchanged; the sound checker then finds every time each of the six sounds
# played (the references are taken out of the library that was played), and
# a spectrogram of the recording with every occurrence and every key press
# marked is written beside the WAV file (sox draws it, tools/soundmarks/
# soundmarks.py adds the marks and axes). A library without the demo's six
# keys is named as such, and nothing is checked or drawn.
#
# Settings: SBTYPE (sb16, sbpro2, sb1, ...; default sb16), DEMO_SECONDS
# (headless run length before the quit key, default 8), DEMO_LIBRARY (the
# sound library to play in place of the generated one, e.g. one that
# `make sounds WAVDIR=...` made from WAV files).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/host}" && pwd)
dos=$build/dos
sbtype=${SBTYPE:-sb16}
library=${DEMO_LIBRARY:-$dos/DOVRANT.SND}
for f in "$dos/DOVRANT.COM" "$library" "$dos/KEYFEED.COM"; do
  [[ -f $f ]] || { echo "run-demo: $f is missing; build first (make demo)" >&2; exit 1; }
done
keys=(JET GUN CRASH CANNON LASER GLASS)

if [[ -z ${DEMO_HEADLESS:-} && ( -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ) ]]; then
  echo "Starting DOVRANT in DOSBox's window (card: $sbtype). Keys: 1-5 fire sounds, any other key quits."
  exec python3 "$here/dosbox/dosrun.py" --window --sbtype "$sbtype" \
    --copy "$library=DOVRANT.SND" "$dos/DOVRANT.COM"
fi

# The library must hold the demo's six keys: the demo loads all six, and a
# key the library lacks ends it while loading, with exit status 1 and no
# message (the library's loader ends every program so).
veldar=$build/builder/veldar
out=$build/demo-run
mkdir -p "$out"
missing=()
if [[ -x $veldar ]]; then
  for key in "${keys[@]}"; do
    "$veldar" "$library" '*' "$key" "$out/$key.RAW" >/dev/null 2>&1 && [[ -s $out/$key.RAW ]] ||
      missing+=("$key")
  done
fi

seconds=${DEMO_SECONDS:-8}
ticks=$(( seconds * 182 / 10 ))
step=$(( ticks / 6 ))
wav=$out/dovrant-$sbtype.wav
# No picture or figures of an earlier run may stand for this one.
rm -f "$out/dovrant-$sbtype.png" "$out/soundcheck.txt"
rate=22050
[[ $sbtype == sb16 ]] || rate=22222
# 18.2 timer ticks a second: digits 1-5 spread over the run, then Q.
schedule="$step:1 $step:2 $step:3 $step:4 $step:5 $(( ticks - 5 * step )):Q"
echo "Running DOVRANT headless in DOSBox (card: $sbtype); the key feeder types 1 2 3 4 5 and then Q."
set +e
python3 "$here/dosbox/dosrun.py" --sbtype "$sbtype" --timeout $(( seconds + 40 )) \
  --copy "$library=DOVRANT.SND" --copy "$dos/KEYFEED.COM" --before "KEYFEED $schedule" \
  --rate "$rate" --capture "$wav" "$dos/DOVRANT.COM"
status=$?
set -e
# Ctrl-C: the runner stopped DOSBox and said so; nothing to check.
((status != 130)) || exit 130
echo "DOVRANT exit status: $status"
echo "Sound output written to $wav"
checker=$build/tools/soundcheck/soundcheck
if ((${#missing[@]} > 0)); then
  echo "run-demo: $library lacks the demo's key(s) ${missing[*]}: the demo cannot play it, so there is no sound check and no spectrogram" >&2
  exit $(( status ? status : 1 ))
fi
if [[ -x $checker && -f $wav ]]; then
  refs=()
  marks=()
  for key in "${keys[@]}"; do
    refs+=(--ref "$key=$out/$key.RAW")
    marks+=(--ref "$key")
  done
  figures=$out/soundcheck.txt
  card=$sbtype
  [[ $card == sb16 || $card == sb1 || $card == sb2 || $card == sbpro1 || $card == sbpro2 ]] || card=sb16
  "$checker" "$wav" --card "$card" "${refs[@]}" > "$figures" || true
  echo "What the sound checker finds in it (every time a sound played: start, seconds, score, level):"
  grep -E '^(capture.seconds|residue |found )' "$figures" | sed 's/ left=.*//' || true

  if command -v sox >/dev/null 2>&1; then
    picture=$out/dovrant-$sbtype.png
    bare=$out/spectrogram-bare.png
    capture_seconds=$(awk '$1 == "capture.seconds" { print $2 }' "$figures")
    # Key presses: the feeder types key n after the ticks of the schedule up
    # to it, counted from its start just before the demo's; the demo starts
    # its loop (the first JET) about 45 ms after that.  Good to a timer tick.
    jet=$(awk '$1 == "found" && $2 == "JET" { sub("start=", "", $3); print $3; exit }' "$figures")
    presses=()
    if [[ -n $jet ]]; then
      total=0
      for entry in $schedule; do
        total=$(( total + ${entry%%:*} ))
        presses+=(--key "$(awk -v j="$jet" -v t="$total" 'BEGIN { printf "%.3f", j - 0.045 + t / 18.2065 }'):${entry#*:}")
      done
    fi
    if [[ -n $capture_seconds ]] &&
        sox "$wav" -n remix - spectrogram -r -x 1200 -y 1025 -z 90 -o "$bare" &&
        python3 "$here/soundmarks/soundmarks.py" "$bare" "$picture" --seconds "$capture_seconds" \
          --rate "$rate" "${marks[@]}" "${presses[@]}" \
          --title "DOVRANT ($sbtype): spectrogram, every sound found and every key" < "$figures"; then
      rm -f "$bare"
      echo "Spectrogram with every sound found and every key press marked: $picture"
    else
      echo "run-demo: the spectrogram could not be drawn" >&2
    fi
  fi
fi
exit $status
