#!/usr/bin/env bash
# wav2lib_test.sh WAV2LIB VELDAR SOUNDS WORK
#
# WAV files made here (a sox tone, and two of the demo's generated sounds
# written as WAV at other rates and widths) go through wav2lib.sh; the
# library must list the keys in order with the sizes of sox's conversion, and
# every extracted sound must equal that conversion byte for byte.  Then the
# failures: each gives status 1 and leaves the library that was there.
set -euo pipefail
wav2lib=$1
veldar=$2
sounds=$3
work=$4
rm -rf "$work"
mkdir -p "$work/wav"
cd "$work"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# 0.5 s of a 440 Hz tone, 44.1 kHz stereo 16-bit.
sox -n -r 44100 -c 2 -b 16 wav/Tone.WAV synth 0.5 sine 440 gain -3
# The laser, 48 kHz mono 16-bit, under a name that is no key.
sox -t raw -r 22050 -c 1 -e signed-integer -b 8 "$sounds/LASER.RAW" -r 48000 -b 16 "wav/laser shot.wav"
# The gun, 11025 Hz unsigned 8-bit.
sox -t raw -r 22050 -c 1 -e signed-integer -b 8 "$sounds/GUN.RAW" -r 11025 -e unsigned-integer -b 8 wav/gun.wav

keys=(TONE ZAP GUN)
wavs=(wav/Tone.WAV "wav/laser shot.wav" wav/gun.wav)
"$wav2lib" -v "$veldar" LIB.SND wav TONE "ZAP=laser shot.wav" gun > run.txt || fail "wav2lib failed: $(cat run.txt)"

"$veldar" LIB.SND = > list.txt
listed=$(awk '$1 ~ /^[A-Z0-9_]+$/ && $2 ~ /^[0-9]+$/ { print $1 ":" $3 }' list.txt | tr '\n' ' ')
expected=
for i in "${!keys[@]}"; do
  sox -R "${wavs[$i]}" -t raw -r 22050 -c 1 -e signed-integer -b 8 "ref-${keys[$i]}.raw"
  expected+="${keys[$i]}:$(stat -c %s "ref-${keys[$i]}.raw") "
  "$veldar" LIB.SND '*' "${keys[$i]}" "out-${keys[$i]}.raw" > /dev/null
  cmp -s "ref-${keys[$i]}.raw" "out-${keys[$i]}.raw" || fail "${keys[$i]}: extracted bytes differ from sox's conversion"
done
[[ $listed == "$expected" ]] || fail "library lists '$listed', expected '$expected'"
# The rate is 22050: half a second of tone is 11025 samples.
[[ $expected == "TONE:11025 "* ]] || fail "the tone is not 11025 samples: $expected"

# The peak option: normalized to -1 dBFS, the largest sample is 127 x 0.891.
"$wav2lib" -v "$veldar" -p -1 PEAK.SND wav TONE > /dev/null || fail "wav2lib -p failed"
"$veldar" PEAK.SND '*' TONE peak.raw > /dev/null
peak=$(od -An -v -t d1 peak.raw | tr -s ' ' '\n' | awk '{ v = $1 < 0 ? -$1 : $1; if (v > m) m = v } END { print m + 0 }')
((peak >= 111 && peak <= 115)) || fail "peak after -p -1 is $peak, expected about 113"

# No keys (make sounds KEYS=all): every WAV file whose name is a key, the
# others skipped and named; a folder with none of them fails.
mkdir -p all none
cp wav/Tone.WAV wav/gun.wav "wav/laser shot.wav" all/
cp wav/Tone.WAV all/TONE.wav
cp wav/gun.wav all/much_too_long.wav
"$wav2lib" -v "$veldar" ALL.SND all > all-out.txt 2> all-err.txt || fail "wav2lib on all files failed: $(cat all-err.txt)"
"$veldar" ALL.SND = > all-list.txt
all_keys=$(awk '$1 ~ /^[A-Z0-9_]+$/ && $2 ~ /^[0-9]+$/ { print $1 }' all-list.txt | tr '\n' ' ')
[[ $all_keys == "TONE GUN " || $all_keys == "GUN TONE " ]] || fail "all files gave keys '$all_keys'"
for skipped in "laser shot.wav" much_too_long.wav; do
  grep -q "skipped.*$skipped" all-err.txt || fail "$skipped not named as skipped: $(cat all-err.txt)"
done
grep -Eq "skipped.*(TONE.wav|Tone.WAV)" all-err.txt || fail "the second TONE not named as skipped"
cp "wav/laser shot.wav" none/
set +e
"$wav2lib" -v "$veldar" NONE.SND none > /dev/null 2> none-err.txt
status=$?
set -e
((status == 1)) && grep -q "^ERROR:  no .wav files with a valid key" none-err.txt ||
  fail "a folder without valid names: status $status, $(cat none-err.txt)"
[[ ! -e NONE.SND ]] || fail "a library was written from no valid files"

# Failures: status 1, a message, the existing library untouched, nothing left.
cp LIB.SND before.snd
echo "not a WAV file" > wav/broken.wav
check_failure() {
  local what=$1
  shift
  set +e
  "$wav2lib" -v "$veldar" LIB.SND wav "$@" > fail-out.txt 2> fail-err.txt
  local status=$?
  set -e
  ((status == 1)) || fail "$what: status $status, expected 1"
  grep -q '^ERROR:  ' fail-err.txt || fail "$what: no ERROR line"
  cmp -s LIB.SND before.snd || fail "$what: the library changed"
  ! ls -a | grep -q '^\.wav2lib' || fail "$what: a temporary folder was left"
}
check_failure "a damaged WAV after a good one" NEWTONE=Tone.WAV BROKEN
check_failure "a missing WAV" TONE DRUM
check_failure "a key of 9 characters" TOOLONGKY=Tone.WAV
check_failure "a key given twice" TONE tone
check_failure "a key with a blank" "A B=Tone.WAV"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "wav2lib: all checks passed"
