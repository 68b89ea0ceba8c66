#!/usr/bin/env bash
# board.sh [--ci] [cmake options...]: builds the program for the board, the
# device profile for armhf (ARMv7-A, NEON, hard-float) with Debian's cross
# compiler, into build-armhf/voip.
# --ci also builds the device profile natively (build-device/voip) and the
# host profile's unit tests for armhf (build-armhf-unit/); scripts/test.sh
# runs those under qemu-arm. They exec the host build's tools (build/tools),
# which must be built first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
ci=0
if [ "${1:-}" = "--ci" ]; then
  ci=1
  shift
fi
toolchain="$top/cmake/armhf-toolchain.cmake"

configure() { # DIR options...
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$top" -B "$dir" -G Ninja -DVOIP_BENCH=OFF "$@"
  fi
}

if [ $ci -eq 1 ]; then
  echo "== device profile build (native)"
  # Only the program: its back-ends open the board's nodes, so nothing of it runs here.
  configure "$top/build-device" -DVOIP_PLATFORM=device -DVOIP_TESTS=OFF "$@"
  cmake --build "$top/build-device" -j "$jobs" --target voip
fi

echo "== device profile build (armhf)"
configure "$top/build-armhf" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVOIP_PLATFORM=device -DVOIP_TESTS=OFF "$@"
cmake --build "$top/build-armhf" -j "$jobs" --target voip
# What the board runs: a 32-bit ARM EABI5 program for ARMv7 with NEON that
# passes floats in VFP registers (the file tool does not show the last two;
# the ELF flags and attributes do).
voip="$top/build-armhf/voip"
echo "build-armhf/voip: $(file -b "$voip")"
attrs=$(readelf -h -A "$voip")
echo "$attrs" | grep -E 'Flags:|Tag_CPU_arch:|Tag_Advanced_SIMD_arch:|Tag_ABI_VFP_args:'
if ! file -b "$voip" | grep -q 'ELF 32-bit LSB.*ARM, EABI5' || ! echo "$attrs" | grep -q 'hard-float ABI' ||
  ! echo "$attrs" | grep -q 'Tag_CPU_arch: v7$' || ! echo "$attrs" | grep -q 'Tag_Advanced_SIMD_arch: NEON'; then
  echo "board.sh: build-armhf/voip is not an ARMv7 hard-float EABI5 program with NEON" >&2
  exit 1
fi

if [ $ci -eq 1 ]; then
  echo "== host profile unit tests (armhf)"
  unit="$top/build-armhf-unit"
  configure "$unit" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVOIP_HOST_TOOLS="$top/build/tools" "$@"
  # The unit-labelled test programs only (not the replay programs of the
  # fuzz targets, nor the system tests' programs), and the page set they read.
  targets=$(cd "$unit" && ctest -N -L unit --show-only=json-v1 | python3 -c '
import json, os, sys
for t in json.load(sys.stdin)["tests"]:
    if t["name"].startswith("test_"):
        print(os.path.basename(t["command"][-1]))')
  # shellcheck disable=SC2086
  cmake --build "$unit" -j "$jobs" --target web_pages $targets
fi
