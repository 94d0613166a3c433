#!/usr/bin/env bash
# Runs the demo DOVRANT.COM in DOSBox with its sound library beside it.
#
# With a display: DOSBox's window opens; you hear the demo and type the keys
# (digits 1-5 fire sounds, 0 fires the loop once more, any other key quits).
# Without one (a server, CI), or with DEMO_HEADLESS=1: DOSBox runs headless,
# a resident key feeder types a few digits and then quits the demo, the sound
# output is written to a WAV file, and the program's text output is shown.
#
# Settings: SBTYPE (sb16, sbpro2, sb1, ...; default sb16), DEMO_SECONDS
# (headless run length before the quit key, default 8).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/host}" && pwd)
dos=$build/dos
sbtype=${SBTYPE:-sb16}
for f in DOVRANT.COM DOVRANT.SND KEYFEED.COM; do
  [[ -f $dos/$f ]] || { echo "run-demo: $dos/$f is missing; build first (make demo)" >&2; exit 1; }
done

if [[ -z ${DEMO_HEADLESS:-} && ( -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ) ]]; then
  echo "Starting DOVRANT in DOSBox's window (card: $sbtype). Keys: 1-5 fire sounds, any other key quits."
  exec python3 "$here/dosbox/dosrun.py" --window --sbtype "$sbtype" \
    --copy "$dos/DOVRANT.SND" "$dos/DOVRANT.COM"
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
  --copy "$dos/DOVRANT.SND" --copy "$dos/KEYFEED.COM" --before "KEYFEED $schedule" \
  --capture "$wav" "$dos/DOVRANT.COM"
status=$?
set -e
echo "DOVRANT exit status: $status"
echo "Sound output written to $wav"
if [[ -x $build/tools/soundcheck/soundcheck ]]; then
  s=$build/sounds
  echo "What the sound checker finds in it (correlation with each generated sound):"
  "$build/tools/soundcheck/soundcheck" "$wav" --ref JET="$s/JET.RAW" --ref GUN="$s/GUN.RAW" \
    --ref CRASH="$s/CRASH.RAW" --ref CANNON="$s/CANNON.RAW" --ref LASER="$s/LASER.RAW" \
    --ref GLASS="$s/GLASS.RAW" | grep -E '^(capture.seconds|ref\..*\.(corr|time))' || true
fi
exit $status
