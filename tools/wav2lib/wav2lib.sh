#!/usr/bin/env bash
# Turns a folder of WAV files into a sound library for the mixing library.
#
#   tools/wav2lib/wav2lib.sh [options] LIBRARY WAVDIR [KEY[=FILE] ...]
#
# Each sound is converted with sox to what the mixer plays (raw signed 8-bit
# mono at 22050 Hz) and added under its key with veldar, in the order given.
# KEY alone takes WAVDIR/KEY.wav (the file name's case does not matter);
# KEY=FILE takes WAVDIR/FILE, in any format sox reads (.wav, .flac, Ogg
# Vorbis .ogg/.oga, ...).  Without keys every *.wav in WAVDIR is taken,
# in name order, its key being the name without .wav in upper case; files
# whose names are not valid keys (or repeat one in other case) are skipped
# and named.  Keys have 1 to 8 letters, digits or underscores and are stored
# in upper case.
#
# Options:
#   -p DB      normalize every sound's peak to DB dBFS (sox "gain -n DB"
#              after the rate change), e.g. -p -1; without it the levels
#              are kept as they are
#   -e EFFECT  more sox effects, applied after the conversion's own
#              (e.g. -e "dither -s"); may be repeated
#   -v VELDAR  the veldar program (default: build/host/builder/veldar)
#   -k         keep the converted .raw files beside the library (LIBRARY.raw/)
#
# The library is built complete under a temporary name beside LIBRARY and
# only then put in its place, so a failure leaves an existing LIBRARY as it
# was.  sox's warnings (clipping above all) are shown.  Exit status 0 when
# the library was written, 1 on any failure, 2 on bad usage.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veldar=$here/../../build/host/builder/veldar
peak=
keep=0
effects=()

usage() {
  sed -n '3,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
fail() {
  echo "ERROR:  $*" >&2
  exit 1
}

while getopts "p:e:v:kh" opt; do
  case $opt in
    p) peak=$OPTARG ;;
    e) effects+=("$OPTARG") ;;
    v) veldar=$OPTARG ;;
    k) keep=1 ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
(($# >= 2)) || usage
library=$1
wavdir=$2
shift 2

command -v sox >/dev/null 2>&1 || fail "sox is not installed (Debian package sox)"
[[ -x $veldar ]] || fail "veldar not found at $veldar (build first, or give -v)"
[[ -d $wavdir ]] || fail "no folder $wavdir"
if [[ -n $peak ]] && ! [[ $peak =~ ^-?[0-9]+(\.[0-9]+)?$ ]]; then
  fail "bad peak level: $peak (dBFS, e.g. -1)"
fi

# The key list: "KEY" or "KEY=FILE" words, or every WAV file of the folder.
specs=("$@")
if ((${#specs[@]} == 0)); then
  skipped=()
  taken=" "
  shopt -s nullglob nocaseglob
  for f in "$wavdir"/*.wav; do
    name=$(basename "$f")
    stem=${name%.*}
    if ! [[ $stem =~ ^[A-Za-z0-9_]{1,8}$ ]] || [[ $taken == *" ${stem^^} "* ]]; then
      skipped+=("$name")
      continue
    fi
    taken+="${stem^^} "
    specs+=("$stem=$name")
  done
  shopt -u nullglob nocaseglob
  if ((${#skipped[@]} > 0)); then
    echo "skipped, names that are no valid key (1 to 8 letters, digits or _, each once; name a key with KEY=FILE): ${skipped[*]}" >&2
  fi
  ((${#specs[@]} > 0)) || fail "no .wav files with a valid key as name in $wavdir"
fi

keys=()
files=()
for spec in "${specs[@]}"; do
  key=${spec%%=*}
  [[ $key =~ ^[A-Za-z0-9_]{1,8}$ ]] ||
    fail "bad key \"$key\": 1 to 8 letters, digits or _ (name a file's key with KEY=FILE)"
  if [[ $spec == *=* ]]; then
    file=$wavdir/${spec#*=}
  else
    file=
    shopt -s nocaseglob nullglob
    for f in "$wavdir"/*.wav; do
      b=$(basename "$f")
      [[ ${b,,} != "${key,,}.wav" ]] || file=$f
    done
    shopt -u nocaseglob nullglob
    [[ -n $file ]] || fail "no WAV file for $key in $wavdir ($key.wav)"
  fi
  key=${key^^}
  for k in "${keys[@]}"; do
    [[ $k != "$key" ]] || fail "key $key given twice"
  done
  [[ -f $file ]] || fail "no such file: $file"
  keys+=("$key")
  files+=("$file")
done

dir=$(dirname "$library")
[[ -d $dir ]] || fail "no folder $dir for the library"
work=$(mktemp -d "$dir/.wav2lib.XXXXXX")
trap 'rm -rf "$work"' EXIT
temp=$work/library.snd

for i in "${!keys[@]}"; do
  key=${keys[$i]}
  raw=$work/$key.raw
  gain=()
  # Normalized after the mix-down and the rate change, so that the
  # resampler's overshoot is inside the level too; 6 dB down first leaves
  # that overshoot room in sox's own sample range (no precision is lost:
  # sox works in 32 bits).
  [[ -z $peak ]] || gain=(gain -6 channels 1 rate 22050 gain -n "$peak")
  extra=()
  for e in "${effects[@]}"; do
    read -r -a words <<<"$e"
    extra+=("${words[@]}")
  done
  # -R: repeatable (dither from a fixed seed), so the same WAV files give
  # the same library on every run.
  if ! msg=$(sox -R "${files[$i]}" -t raw -r 22050 -c 1 -e signed-integer -b 8 "$raw" \
      "${gain[@]}" "${extra[@]}" 2>&1); then
    fail "sox could not convert ${files[$i]}: $msg"
  fi
  [[ -z $msg ]] || sed "s/^/$key: /" <<<"$msg" >&2
  size=$(stat -c %s "$raw")
  ((size > 0)) || fail "${files[$i]} gives no samples"
  "$veldar" "$temp" + "$raw" "$key" >/dev/null || fail "veldar could not add $key"
  printf '%-8s %8d samples  %6d ms  from %s\n' "$key" "$size" $((size * 1000 / 22050)) "${files[$i]}"
done

if ((keep)); then
  mkdir -p "$library.raw"
  cp "$work"/*.raw "$library.raw/"
fi
mv -f "$temp" "$library"
echo "Wrote $library (${#keys[@]} sounds)"
