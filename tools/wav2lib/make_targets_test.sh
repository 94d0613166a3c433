#!/usr/bin/env bash
# make_targets_test.sh SOURCE_DIR: the top-level Makefile's help, and `make
# sounds` without WAVDIR stopping before it builds anything, and KEYS=all
# handing wav2lib.sh no keys (it then takes every valid file name).
set -uo pipefail
src=$1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

help=$(make -s -C "$src" help 2>&1) || fail "make help failed: $help"
for target in demo test build build-asan bench fuzz sounds deps clean help; do
  grep -q "^  make $target" <<<"$help" || fail "make help does not list $target"
done

# Were it to build, it would build in a scratch folder.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
start=$(date +%s%N)
out=$(make -C "$src" BUILD="$scratch/build" sounds 2>&1)
status=$?
ms=$(( ($(date +%s%N) - start) / 1000000 ))
((status != 0)) || fail "make sounds without WAVDIR succeeded"
grep -q "give WAVDIR=folder" <<<"$out" || fail "make sounds without WAVDIR says: $out"
! grep -q "cmake\|install-deps" <<<"$out" || fail "make sounds without WAVDIR built first: $out"
((ms < 5000)) || fail "make sounds without WAVDIR took $ms ms"

dry=$(make -n -C "$src" BUILD=b sounds WAVDIR=/w KEYS=all 2>&1)
grep -Eq "^ *b/host/wav/DOVRANT.SND /w *$" <<<"$dry" && grep -q "wav2lib.sh -v b/host/builder/veldar" <<<"$dry" ||
  fail "KEYS=all does not hand wav2lib.sh the folder alone: $dry"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "make targets: all checks passed"
