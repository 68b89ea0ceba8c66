#!/usr/bin/env bash
# Builds the host profile and runs the program with its device root under build/run/.
#   scripts/run.sh           the program alone (the web pages on 127.0.0.1:8888)
#   scripts/run.sh --phone   the program and a phone linked to it: tools/link-peer with the
#                            sample key page of tools/link-peer/sample, both in a network
#                            namespace of the run's own (needs root); link-peer's commands
#                            are read from this terminal, its transcript is printed here
# Settings for tests: VOIP_BUILD_DIR (default build), VOIP_RUN_DIR (default build/run),
# VOIP_NO_BUILD=1 (use the build as it is), VOIP_PHONE_PAGES (the phone's key page file).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VOIP_BUILD_DIR:-$top/build}
build_it() { [ -n "${VOIP_NO_BUILD:-}" ] || "$top/scripts/build.sh" "$build"; }
phone=0
case "${1:-}" in
--phone) phone=1 ;;
"") ;;
-h | --help)
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
  ;;
*)
  echo "usage: scripts/run.sh [--phone]" >&2
  exit 2
  ;;
esac
if [ $phone = 1 ] && [ -z "${VOIP_RUN_NETNS:-}" ]; then
  # The link announces itself by multicast, which the host profile carries
  # on loopback only: a namespace of our own gives loopback its multicast
  # route without touching the machine's own network.
  if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "run.sh --phone: needs root and unshare (a network namespace of its own)" >&2
    exit 1
  fi
  build_it
  exec env VOIP_RUN_NETNS=1 unshare --net "$0" --phone
fi
if [ -n "${VOIP_RUN_NETNS:-}" ]; then
  ip link set lo up
  ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo
else
  build_it
fi
run=${VOIP_RUN_DIR:-$build/run}
mkdir -p "$run"
cd "$run"
pids=()
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap stop_all EXIT
# The board's nodes as the host profile reads them: a PCM device without a
# codec chip and the key board (tests script keys in devroot/dev/expand.keys).
mkdir -p devroot/dev
[ -e devroot/dev/pcm0 ] || echo nochip >devroot/dev/pcm0
[ -e devroot/dev/expand ] || : >devroot/dev/expand
if [ -x "$build/tools/fake_deamon" ]; then
  mkdir -p devroot/tmp
  "$build/tools/fake_deamon" --root devroot >fake_deamon.log 2>&1 &
  pids+=($!)
  sleep 0.3
fi
# The device downloads its font file; here a Debian font with CJK stands in
# (the screen draws with DejaVu and takes what it lacks from this file).
cjk=/usr/share/fonts/opentype/unifont/unifont.otf
if [ ! -e devroot/zvfs/unifont.ttf ] && [ -e "$cjk" ]; then
  mkdir -p devroot/zvfs
  cp "$cjk" devroot/zvfs/unifont.ttf
fi
# The web pages as the build copied them.
mkdir -p devroot/etc_ro
rm -rf devroot/etc_ro/web && cp -r "$build/web" devroot/etc_ro/web
# The web server's HTTPS pair, made here when missing (no key is kept in the tree).
mkdir -p devroot/etc_ro
if [ ! -e devroot/etc_ro/certSrv.pem ] || [ ! -e devroot/etc_ro/privkeySrv.pem ]; then
  (umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=voip \
    -keyout devroot/etc_ro/privkeySrv.pem -out devroot/etc_ro/certSrv.pem >/dev/null 2>&1) ||
    echo "voip: no openssl, HTTPS stays off"
  chmod 0644 devroot/etc_ro/certSrv.pem 2>/dev/null || true
fi
echo "voip: device root $run/devroot, daemon log $run/fake_deamon.log"
echo "voip: stop with kill \$(cat $run/devroot/var/run/voip.pid) (Ctrl-C only prints)"
if [ $phone = 0 ]; then
  echo "voip: the log follows on standard output"
  "$build/voip"
  exit $?
fi

# With a phone: the program in the background (its log in voip.log), then
# the phone in the foreground once the module's link socket is open.
sample="$top/tools/link-peer/sample"
mkdir -p devroot/tmp/LocalPhoto
cp "$sample/phonebook.xml" "$sample/alice.png" devroot/tmp/LocalPhoto/
: >voip.log
"$build/voip" >voip.log 2>&1 &
voip=$!
pids+=($voip)
for _ in $(seq 1 200); do
  grep -q "Port=10025 Create UDP Socket OK" voip.log && break
  kill -0 $voip 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "Port=10025 Create UDP Socket OK" voip.log; then
  echo "voip: the module's link socket did not open (see $run/voip.log)" >&2
  exit 1
fi
echo "voip: the program's log is $run/voip.log; screen: kill -USR1 $voip, then $run/devroot/host/screen.png"
echo "phone: link-peer reads commands here (status blf 0 0 1 255, status register 1, quit); transcript below"
# Stopping the program ends the phone too.
(while kill -0 $voip 2>/dev/null; do sleep 0.5; done; pkill -P $$ -x link-peer 2>/dev/null || true) &
pids+=($!)
"$build/tools/link-peer" --pages "${VOIP_PHONE_PAGES:-$sample/pages.txt}" --timeout 86400 2>link-peer.log || true
