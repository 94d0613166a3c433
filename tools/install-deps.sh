#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, when run
# as root; otherwise names exactly what is missing and stops.
set -euo pipefail

# package:file-or-command that shows it is there
needs=(
  "cmake:cmake"
  "make:make"
  "g++:g++"
  "binutils:objcopy"
  "libgtest-dev:/usr/include/gtest/gtest.h"
  "libgmock-dev:/usr/include/gmock/gmock.h"
  "libbenchmark-dev:/usr/include/benchmark/benchmark.h"
  "dosbox:dosbox"
  "python3:python3"
  "valgrind:valgrind"
  "strace:strace"
  "sox:sox"
  "nasm:nasm"
  "openmpt123:openmpt123"
  "xmp:xmp"
  "circuslinux-data:/usr/share/games/circuslinux/data/music/hiscreen.mod"
)

missing=()
for entry in "${needs[@]}"; do
  package=${entry%%:*}
  probe=${entry#*:}
  if [[ $probe == /* ]]; then
    [[ -e $probe ]] || missing+=("$package")
  else
    command -v "$probe" >/dev/null 2>&1 || missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
