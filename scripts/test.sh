#!/usr/bin/env bash
# Builds and runs every test: the host build (unit, system and peer tests),
# the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# the threaded kernel tests under ThreadSanitizer, and the libFuzzer targets with clang (a short run of each).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

echo "== host build"
"$top/scripts/build.sh" "$top/build" -DVOIP_WERROR=$werror
(cd "$top/build" && ctest --output-on-failure -j "$jobs" -L unit)
(cd "$top/build" && ctest --output-on-failure -j 4 -L 'system|peer')

echo "== sanitizer build"
"$top/scripts/build.sh" "$top/build-asan" -DVOIP_WERROR=$werror -DVOIP_SANITIZE=address,undefined -DVOIP_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -L unit)

echo "== thread sanitizer build"
# The kernel, thread layer, UDP, syslog, daemon-channel and start tests.
tsan_tests="test_RTOS_oss test_RTOS_oss_vos test_RTOS_oss_start test_RTOS_midware test_iNet_client test_start_seq"
if [ ! -f "$top/build-tsan/build.ninja" ]; then
  cmake -S "$top" -B "$top/build-tsan" -G Ninja -DVOIP_WERROR=$werror -DVOIP_SANITIZE=thread -DVOIP_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$top/build-tsan" -j "$jobs" --target $tsan_tests
(cd "$top/build-tsan" && TSAN_OPTIONS="suppressions=$top/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -j "$jobs" -R "^($(echo $tsan_tests | tr ' ' '|'))\$")

if ls "$top"/fuzz/*.cpp 2>/dev/null | grep -qv replay_main; then
  echo "== fuzz build"
  "$top/scripts/build.sh" "$top/build-fuzz" -DVOIP_FUZZ=ON -DVOIP_TESTS=OFF -DVOIP_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  for f in "$top"/build-fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f"); name=${name#fuzz_}
    mkdir -p "$top/build-fuzz/corpus/$name"
    # A fixed seed and run count keep CI repeatable; FUZZ_SECONDS fuzzes longer by hand.
    if [ -n "${FUZZ_SECONDS:-}" ]; then limit="-max_total_time=$FUZZ_SECONDS"; else limit="-runs=${FUZZ_RUNS:-30000} -seed=1"; fi
    "$f" $limit -rss_limit_mb=2048 "$top/build-fuzz/corpus/$name" "$top/fuzz/corpus/$name" >"$top/build-fuzz/$name.log" 2>&1 \
      || { echo "fuzz $name failed"; tail -50 "$top/build-fuzz/$name.log"; exit 1; }
    echo "fuzz $name: clean"
  done
fi
echo "== all tests passed"
