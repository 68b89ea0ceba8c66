#!/usr/bin/env bash
# Builds and runs every test: the host build (unit, system and peer tests),
# the board's builds (the device profile natively and for armhf, and the unit
# tests for armhf, run under qemu-arm),
# the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# a link-time-optimised build that fails on any one-definition report,
# the threaded kernel tests under ThreadSanitizer, and the libFuzzer targets with clang (a short run of each).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

echo "== format check"
"$top/scripts/check-format.sh"

echo "== host build"
"$top/scripts/build.sh" "$top/build" -DVOIP_WERROR=$werror

# The board's builds (the device profile natively and for armhf, and the
# unit tests for armhf) compile in the background, at low priority, while
# the host's tests run; they need only the host build's tools. Bounded in time.
echo "== board builds (background, log: build-board.log)"
nice -n 10 timeout -k 10 1500 "$top/scripts/board.sh" --ci -DVOIP_WERROR=$werror >"$top/build-board.log" 2>&1 &
board_pid=$!
trap 'kill $board_pid 2>/dev/null || true' EXIT

(cd "$top/build" && ctest --output-on-failure -j "$jobs" -L unit)
(cd "$top/build" && ctest --output-on-failure -j 4 -L 'system|peer')

echo "== sanitizer build"
"$top/scripts/build.sh" "$top/build-asan" -DVOIP_WERROR=$werror -DVOIP_SANITIZE=address,undefined -DVOIP_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -L unit)

echo "== one-definition check (g++ -flto -Wodr)"
# The program and the tests linked with link-time optimisation, which sees
# every unit's types at once: two different definitions under one name fail
# the link (-Werror=odr). A build only, bounded in time; nothing runs.
timeout -k 10 1800 "$top/scripts/build.sh" "$top/build-odr" -DVOIP_WERROR=$werror -DVOIP_ODR_CHECK=ON \
  -DVOIP_BENCH=OFF -DCMAKE_BUILD_TYPE=Release 2>&1 | tee "$top/build-odr.log"
if grep -E '\[-W(error=)?(odr|lto-type-mismatch)\]' "$top/build-odr.log"; then
  echo "one-definition reports (log: build-odr.log)"
  exit 1
fi

echo "== board builds"
if ! wait $board_pid; then
  tail -80 "$top/build-board.log"
  echo "board builds failed (log: build-board.log)"
  exit 1
fi
trap - EXIT
grep -E '^(== |build-armhf/voip:)|Flags:|Tag_' "$top/build-board.log"
echo "== unit tests for armhf under qemu-arm"
# Alone: the same tests on the same loopback ports as the host's runs. The
# replays of the fuzz targets and the layer check stay on the PC.
(cd "$top/build-armhf-unit" && ctest --output-on-failure -j "$jobs" -L unit -E '^(fuzz_replay_.*|layers)$')

echo "== thread sanitizer build"
# Every test program that starts threads and runs clean under it (the global
# lock is annotated, so its lock order is checked too).
tsan_tests="test_RTOS_oss test_RTOS_oss_vos test_RTOS_oss_start test_RTOS_midware test_iNet_client test_start_seq
  test_start_wiring test_phone_log test_Cfg test_BSP test_Call test_SIP test_SipStack test_MS test_Media test_srtp
  test_tls test_tls_httpsc test_platform_host test_platform_webkit test_Global test_iNet_ip test_iNet_httpc
  test_iNet_sntp test_iNet_snmpd test_iNet_tftpc test_iNet_ftpc test_iNet_lldp test_iNet_pcap test_iNet_openvpn
  test_iNet_dnsc test_iNet_stun test_platform_gui test_lcmcfg test_phone
  test_webs test_PSTN"
if [ ! -f "$top/build-tsan/build.ninja" ]; then
  cmake -S "$top" -B "$top/build-tsan" -G Ninja -DVOIP_WERROR=$werror -DVOIP_SANITIZE=thread -DVOIP_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# test_Cfg runs the page tool too, test_phone the shaping tool.
cmake --build "$top/build-tsan" -j "$jobs" --target $tsan_tests render shape
(cd "$top/build-tsan" && TSAN_OPTIONS="suppressions=$top/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -j "$jobs" -R "^($(echo $tsan_tests | tr ' ' '|'))\$")

if ls "$top"/fuzz/*.cpp 2>/dev/null | grep -qv replay_main; then
  echo "== fuzz build"
  "$top/scripts/build.sh" "$top/build-fuzz" -DVOIP_FUZZ=ON -DVOIP_TESTS=OFF -DVOIP_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  # Every target at once, each a bounded background job: the step takes
  # as long as the slowest target, however many there are. A fixed seed and
  # run count keep a local run repeatable; CI (or FUZZ_SECONDS) fuzzes each
  # target for a time instead.
  if [ -z "${FUZZ_SECONDS:-}" ] && [ "${CI:-}" = "true" ]; then FUZZ_SECONDS=60; fi
  if [ -n "${FUZZ_SECONDS:-}" ]; then
    # The same seed every run: a timed run walks the same inputs, only further or less far.
    limit="-max_total_time=$FUZZ_SECONDS -seed=${FUZZ_SEED:-1}"; bound=$((FUZZ_SECONDS + 120))
  else
    limit="-runs=${FUZZ_RUNS:-30000} -seed=1"; bound=600
  fi
  names=(); pids=()
  for f in "$top"/build-fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f"); name=${name#fuzz_}
    mkdir -p "$top/build-fuzz/corpus/$name"
    timeout -k 10 "$bound" "$f" $limit -timeout=30 -rss_limit_mb=2048 -artifact_prefix="$top/build-fuzz/$name-" \
      "$top/build-fuzz/corpus/$name" "$top/fuzz/corpus/$name" >"$top/build-fuzz/$name.log" 2>&1 &
    names+=("$name"); pids+=($!)
  done
  failed=()
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "fuzz ${names[$i]}: clean"
    else
      failed+=("${names[$i]}")
    fi
  done
  for name in "${failed[@]}"; do
    echo "fuzz $name failed (log: build-fuzz/$name.log)"
    tail -50 "$top/build-fuzz/$name.log"
  done
  [ ${#failed[@]} -eq 0 ] || exit 1
fi
echo "== all tests passed"
