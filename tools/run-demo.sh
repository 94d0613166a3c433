#!/usr/bin/env bash
# Runs the demo DOVRANT.COM in DOSBox with its sound library beside it.
#
# With a display: DOSBox's window opens; you hear the demo and type the keys
# (digits 1-5 fire sounds, 0 fires the loop once more, any other key quits).
# Without one (a server, CI), or with DEMO_HEADLESS=1: DOSBox runs headless,
# a resident key feeder types a few digits and then quits the demo, the sound
# output is written to a WAV file, and the program's text output is shown.
#
# Headless, the sound checker then looks for the six sounds in the recording
# (the references are taken out of the library that was played), and a
# spectrogram of the recording with the places where each sound was found
# marked is written beside the WAV file (sox draws it, tools/soundmarks/
# soundmarks.py adds the marks and axes).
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

seconds=${DEMO_SECONDS:-8}
ticks=$(( seconds * 182 / 10 ))
step=$(( ticks / 6 ))
out=$build/demo-run
mkdir -p "$out"
wav=$out/dovrant-$sbtype.wav
# 18.2 timer ticks a second: digits 1-5 spread over the run, then Q.
schedule="$step:1 $step:2 $step:3 $step:4 $step:5 $(( ticks - 5 * step )):Q"
echo "Running DOVRANT headless in DOSBox (card: $sbtype); the key feeder types 1 2 3 4 5 and then Q."
set +e
python3 "$here/dosbox/dosrun.py" --sbtype "$sbtype" --timeout $(( seconds + 40 )) \
  --copy "$library=DOVRANT.SND" --copy "$dos/KEYFEED.COM" --before "KEYFEED $schedule" \
  --capture "$wav" "$dos/DOVRANT.COM"
status=$?
set -e
echo "DOVRANT exit status: $status"
echo "Sound output written to $wav"
checker=$build/tools/soundcheck/soundcheck
veldar=$build/builder/veldar
if [[ -x $checker && -x $veldar && -f $wav ]]; then
  # The references: the sounds of the library that was played.
  refs=()
  marks=()
  for key in "${keys[@]}"; do
    raw=$out/$key.RAW
    if "$veldar" "$library" '*' "$key" "$raw" >/dev/null 2>&1 && [[ -s $raw ]]; then
      refs+=(--ref "$key=$raw")
      marks+=(--ref "$key=$(stat -c %s "$raw")")
    fi
  done
  figures=$out/soundcheck.txt
  "$checker" "$wav" "${refs[@]}" > "$figures" || true
  echo "What the sound checker finds in it (correlation with each of the library's sounds, and where):"
  grep -E '^(capture.seconds|ref\..*\.(corr|time))' "$figures" || true

  if command -v sox >/dev/null 2>&1; then
    picture=$out/dovrant-$sbtype.png
    bare=$out/spectrogram-bare.png
    capture_seconds=$(awk '$1 == "capture.seconds" { print $2 }' "$figures")
    if [[ -n $capture_seconds ]] &&
        sox "$wav" -n remix - spectrogram -r -x 1200 -y 400 -z 90 -o "$bare" &&
        python3 "$here/soundmarks/soundmarks.py" "$bare" "$picture" --seconds "$capture_seconds" "${marks[@]}" \
          --loop JET --title "DOVRANT ($sbtype): spectrogram, and where each sound was found" < "$figures"; then
      rm -f "$bare"
      echo "Spectrogram with the sounds found marked: $picture"
    else
      echo "run-demo: the spectrogram could not be drawn" >&2
    fi
  fi
fi
exit $status
