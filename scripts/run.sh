#!/usr/bin/env bash
# Builds the host profile and runs the program with its device root under build/run/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" "$top/build"
run="$top/build/run"
mkdir -p "$run"
cd "$run"
# The board's nodes as the host profile reads them: a PCM device without a
# codec chip and the key board (tests script keys in devroot/dev/expand.keys).
mkdir -p devroot/dev
[ -e devroot/dev/pcm0 ] || echo nochip >devroot/dev/pcm0
[ -e devroot/dev/expand ] || : >devroot/dev/expand
if [ -x "$top/build/tools/fake_deamon" ]; then
  mkdir -p devroot/tmp
  "$top/build/tools/fake_deamon" --root devroot >fake_deamon.log 2>&1 &
  daemon_pid=$!
  trap 'kill $daemon_pid 2>/dev/null || true' EXIT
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
rm -rf devroot/etc_ro/web && cp -r "$top/build/web" devroot/etc_ro/web
# The web server's HTTPS pair, made here when missing (no key is kept in the tree).
mkdir -p devroot/etc_ro
if [ ! -e devroot/etc_ro/certSrv.pem ] || [ ! -e devroot/etc_ro/privkeySrv.pem ]; then
  (umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=voip \
    -keyout devroot/etc_ro/privkeySrv.pem -out devroot/etc_ro/certSrv.pem >/dev/null 2>&1) ||
    echo "voip: no openssl, HTTPS stays off"
  chmod 0644 devroot/etc_ro/certSrv.pem 2>/dev/null || true
fi
echo "voip: device root $run/devroot, log on standard output, daemon log $run/fake_deamon.log"
echo "voip: stop with kill \$(cat $run/devroot/var/run/voip.pid) (Ctrl-C only prints)"
"$top/build/voip"
