#!/usr/bin/env python3
"""The module's hidden test menu driven by raw key presses on the key board
script, as the keypad scan reads them: key combination 1 opens the menu
(log line, labels in the draw log, a blue screenshot), the left key gives the
key page back as it was, module key 2 asks for the reboot and the right key
confirms it. The program runs in a network
namespace of the test's own (root; skips otherwise)."""
import argparse
import os
import signal
import struct
import sys
import time
import unittest
import zlib

from program import Program, in_namespace, parse, png_pixels, text, wait_for

ARGS = None


class TestModeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The kit logs every text it draws while draw.log exists at its start;
        # key presses are appended to the key board's script.
        cls.prog = Program(ARGS, "zvt", 50, dirs=("tmp", "host", "dev"), daemon_log="d.log",
                           files={"host/draw.log": "", "dev/expand": "", "dev/expand.keys": ""})
        cls.root, cls.voip = cls.prog.root, cls.prog.voip
        cls.draw_log = cls.prog.path("host/draw.log")
        cls.keys = cls.prog.path("dev/expand.keys")

    @classmethod
    def tearDownClass(cls):
        cls.prog.stop()

    def output(self):
        return self.prog.output()

    def drawn(self):
        return text(self.draw_log)

    def press(self, raw):
        with open(self.keys, "a") as f:
            f.write("%x 100\n0 100\n" % raw)

    def press_until(self, raw, needle, seconds, read=None):
        """Presses the key and waits for one more needle in the draw log (or
        in what read gives) than there was before."""
        read = read or self.drawn
        n = read().count(needle)
        self.press(raw)
        return wait_for(lambda: read().count(needle) > n, seconds)

    def shoot(self):
        """The screen as SIGUSR1 saves it: (width, height, rows)."""
        shot = os.path.join(self.root, "host", "screen.png")
        if os.path.exists(shot):
            os.remove(shot)
        self.voip.send_signal(signal.SIGUSR1)
        picture = []

        def whole():  # the picture may still be being written
            try:
                picture[:] = [png_pixels(shot)]
                return True
            except (OSError, AssertionError, zlib.error, struct.error, IndexError):
                return False
        self.assertTrue(wait_for(lambda: os.path.exists(shot) and whole(), 10))
        return picture[0]

    def steady_shot(self, seconds=10):
        """A screen two shots in a row show the same: the drawing has reached it."""
        last = self.shoot()
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            now = self.shoot()
            if now == last:
                return now
            last = now
        return last

    def test_leaving_the_menu_gives_back_the_page_pixel_for_pixel(self):
        self.assertTrue(wait_for(lambda: 'text "1/2"' in self.drawn(), 20), self.output()[-2000:])
        before = self.steady_shot()
        self.assertTrue(self.press_until(0x399, 'text "Press Leftkey back to work mode."', 15),
                        self.output()[-2000:])
        self.assertTrue(self.press_until(0xA0, 'text "1/2"', 10), self.output()[-2000:])
        # The page's text is drawn before its picture reaches the screen:
        # shots until it is the page again, bounded (what is left over stays).
        after = self.shoot()
        until = time.monotonic() + 10
        while after != before and time.monotonic() < until:
            time.sleep(0.2)
            after = self.shoot()
        self.assertEqual(before[:2], after[:2])
        differ = [(x, y) for y in range(before[1]) for x in range(before[0]) if before[2][y][x] != after[2][y][x]]
        self.assertEqual(differ[:5], [], "%d pixels differ" % len(differ))

    def test_menu_opens_and_confirms_the_reboot(self):
#The first paint has drawn the key page; the screen is busy with the
#module's first announcement for its first seconds.
        self.assertTrue(wait_for(lambda: 'text "1/2"' in self.drawn(), 20), self.output()[-2000:])
        self.assertTrue(self.press_until(0x399, 'text "Press Leftkey back to work mode."', 15),
                        self.output()[-2000:])
        self.assertIn("--------KEYPAD_ALARM------------\n", self.output())
        for label in ("Information", "Test key&led", "Reboot device", "Set LCD Brightness"):
            self.assertIn('text "%s" ' % label, self.drawn())
        # The menu's text is drawn before its picture reaches the screen:
        # shots until it shows, bounded.
        until = time.monotonic() + 10
        while True:
            w, h, rows = self.shoot()
            self.assertEqual((w, h), (540, 960))
            blue = sum(1 for y in range(0, h, 8) for x in range(0, w, 8) if rows[y][x] == (0, 0, 230))
            if blue > 0.8 * (w // 8) * (h // 8) or time.monotonic() > until:
                break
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
    ARGS, rest = parse(ap)
    return in_namespace(ARGS, rest, timeout=90)


if __name__ == "__main__":
    sys.exit(main())
