#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (and AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes each for FUZZ_SECONDS, all at once.
#   fuzz/run-fuzz.sh [build folder] [target...]
# Inputs the fuzzer finds interesting go to <build>/fuzz/corpus/<target>; an
# input that makes a target fail goes to <build>/fuzz/crashes/<target>. Once
# the fault is mended, keep it in fuzz/crashes/<target>/: `make test` replays it.
set -euo pipefail

cd "$(dirname "$0")/.."
BUILD=${1:-build}
shift || true
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(libfile soundlib blaster mod)
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
CXX=${FUZZ_CXX:-}
if [[ -z $CXX ]]; then
  for candidate in clang++ clang++-14 clang++-15 clang++-16; do
    if command -v "$candidate" >/dev/null 2>&1; then CXX=$candidate; break; fi
  done
fi
if [[ -z $CXX ]]; then
  echo "make fuzz needs clang with libFuzzer: sudo apt-get install clang libclang-rt-14-dev" >&2
  exit 1
fi
out=$BUILD/fuzz
mkdir -p "$out"
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    "$CXX" -x c++ -fsanitize=fuzzer - -o "$out/probe" 2>/dev/null; then
  echo "$CXX cannot link libFuzzer: sudo apt-get install libclang-rt-14-dev" >&2
  exit 1
fi

# The sources of each target: everything it links in the host build (not the
# tests, not the DOS-only parts).
sources() {
  local pattern
  for pattern in "$@"; do
    for f in $pattern; do
      case $f in *_test.cpp | *_dos.cpp | builder/main.cpp) ;; *) echo "$f" ;; esac
    done
  done
}
declare -A SOURCES=(
  [libfile]="$(sources 'builder/*.cpp')"
  [soundlib]="$(sources 'mixlib/card/*.cpp' 'mixlib/mixer/*.cpp' 'mixlib/storage/*.cpp' 'platform/host/*.cpp')"
  [mod]="$(sources 'mixlib/card/*.cpp' 'mixlib/mixer/*.cpp' 'mixlib/storage/*.cpp' 'mixlib/mod/*.cpp' 'platform/host/*.cpp')"
  [blaster]="$(sources 'mixlib/card/blaster.cpp')"
)
# The seed corpus of each target (the two library readers share one).
declare -A SEEDS=([libfile]=library [soundlib]=library [blaster]=blaster [mod]=mod)
FLAGS=(-std=c++17 -g -O1 -I. -Wall -Wextra -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all -fno-omit-frame-pointer)

pids=()
for t in "${TARGETS[@]}"; do
  # shellcheck disable=SC2086
  "$CXX" "${FLAGS[@]}" fuzz/${t}_fuzz.cpp ${SOURCES[$t]} -o "$out/${t}_fuzz" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

echo "Fuzzing ${TARGETS[*]} for $FUZZ_SECONDS s each (at once)"
pids=()
for t in "${TARGETS[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/crashes/$t"
  (
    # A smaller quarantine keeps a long run well inside the memory limit.
    ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64} \
    "$out/${t}_fuzz" "$out/corpus/$t" "fuzz/corpus/${SEEDS[$t]}" -max_total_time="$FUZZ_SECONDS" \
      -max_len=65536 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/crashes/$t/" >"$out/$t.log" 2>&1
  ) &
  pids+=($!)
done
status=0
for i in "${!TARGETS[@]}"; do
  t=${TARGETS[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log")
  echo "$t: $result, ${runs:-?} inputs run, corpus $(ls "$out/corpus/$t" | wc -l) files (log: $out/$t.log)"
  if [[ $result == FAILED ]]; then
    grep -m3 -E 'ERROR|fuzz: |SUMMARY' "$out/$t.log" || true
    ls "$out/crashes/$t"
  fi
done
exit $status
