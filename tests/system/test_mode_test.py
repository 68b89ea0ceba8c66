#!/ usr / bin / env python3
"""The module's hidden test menu driven by raw key presses on the key board
script, as the keypad scan reads them: key combination 1 opens the menu
(log line, labels in the draw log, a blue screenshot), module key 2 asks for
the reboot and the right key confirms it. The program runs in a network
namespace of the test's own (root; skips otherwise)."""
import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

ARGS = None
SKIP = 77


def wait_for(pred, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


def png_pixels(path):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width, height, kind = 8, b"", 0, 0, 2
    while at < len(data):
        n, tag = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if tag == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and kind in (2, 6)
        elif tag == b"IDAT":
            idat += body
        at += 12 + n
    bpp = 3 if kind == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    rows = []
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


class TestModeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zvt")
        cls.root = os.path.join(cls.dir, "devroot")
        for d in ("tmp", "host", "dev"):
            os.makedirs(os.path.join(cls.root, d))
        cls.draw_log = os.path.join(cls.root, "host", "draw.log")
        open(cls.draw_log, "w").close()
        open(os.path.join(cls.root, "dev", "expand"), "w").close()
        cls.keys = os.path.join(cls.root, "dev", "expand.keys")
        open(cls.keys, "w").close()
        cls.daemon_log = os.path.join(cls.dir, "d.log")
        cls.daemon = subprocess.Popen([ARGS.daemon, "--root", cls.root, "--log", cls.daemon_log,
                                       "--max-seconds", "50"], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(os.path.join(cls.root, "tmp", "deamon")), 5)
        cls.out_path = os.path.join(cls.dir, "voip.out")
        cls.out = open(cls.out_path, "wb")
        cls.voip = subprocess.Popen([ARGS.voip], cwd=cls.dir, stdin=subprocess.DEVNULL, stdout=cls.out,
                                    stderr=subprocess.STDOUT)

    @classmethod
    def tearDownClass(cls):
        for p in (cls.voip, cls.daemon):
            if p.poll() is None:
                p.kill()
                p.wait(5)
        cls.out.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def output(self):
        return open(self.out_path, "rb").read().decode("latin-1")

    def drawn(self):
        return open(self.draw_log, "rb").read().decode("latin-1")

    def press(self, raw):
        with open(self.keys, "a") as f:
            f.write("%x 100\n0 100\n" % raw)

    def test_menu_opens_and_confirms_the_reboot(self):
#The first paint has drawn the key page; the screen is busy with the
#module's first announcement for its first seconds.
        self.assertTrue(wait_for(lambda: 'text "1/2"' in self.drawn(), 20), self.output()[-2000:])
        self.press(0x399)
        self.assertTrue(wait_for(lambda: "--------KEYPAD_ALARM------------\n" in self.output(), 15),
                        self.output()[-2000:])
        self.assertTrue(wait_for(lambda: 'text "Press Leftkey back to work mode."' in self.drawn(), 5))
        for label in ("Information", "Test key&led", "Reboot device", "Set LCD Brightness"):
            self.assertIn('text "%s" ' % label, self.drawn())
        shot = os.path.join(self.root, "host", "screen.png")
        self.voip.send_signal(signal.SIGUSR1)
        picture = []

        def whole():  # the picture may still be being written
            try:
                picture[:] = [png_pixels(shot)]
                return True
            except (OSError, AssertionError, zlib.error, struct.error, IndexError):
                return False
        self.assertTrue(wait_for(lambda: os.path.exists(shot) and whole(), 10))
        w, h, rows = picture[0]
        self.assertEqual((w, h), (540, 960))
        blue = sum(1 for y in range(0, h, 8) for x in range(0, w, 8) if rows[y][x] == (0, 0, 230))
        self.assertGreater(blue, 0.8 * (w // 8) * (h // 8))
#Module key 2 asks; the right key confirms.
        self.press(0x208)
        self.assertTrue(wait_for(lambda: 'text "Are you sure to Reboot the expand?"' in self.drawn(), 5),
                        self.output()[-2000:])
        self.press(0x90)
        self.assertTrue(wait_for(lambda: 'text "Reboot device..."' in self.drawn(), 5), self.output()[-2000:])
        self.assertTrue(wait_for(lambda: "############## Need reboot type 1 ###########\n" in self.output(), 5))


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--voip", required=True)
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--inside", action="store_true")
    ARGS, rest = ap.parse_known_args()
    if not ARGS.inside:
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("skipped: needs root for a network namespace")
            return SKIP
        return subprocess.call(["unshare", "--net", sys.executable] + sys.argv + ["--inside"], timeout=90)
    subprocess.run("ip link set lo up", shell=True, check=True)
    r = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    return 0 if r.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
