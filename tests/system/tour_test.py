#!/usr/bin/env python3
"""The README's tour, "Driving it from outside", run as written: the phone
command (scripts/run.sh --phone) with its typed line and its screen request,
and every command of the other tools, each with the text the README says it
prints. Only the folders change: the test's build folder for "build", a run
folder of its own for "build/run". In a network namespace of the test's own,
so the tour's fixed ports meet no other test (root; skips otherwise)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from program import in_namespace, parse, png_pixels, text, wait_for

ARGS = None
# The screen's key cells: 10 rows of 96 pixels, two columns; the label and
# number beside the icon disc (left keys: icon left; right keys: icon right).
ROW = 96


def readme_section(title, until):
    s = open(os.path.join(ARGS.top, "README.md"), encoding="utf-8").read()
    a = s.index(title)
    return s[a:s.index(until, a)]


def commands(section):
    """The tour's lines: ("$", command) to run, (">", text) to type."""
    out = []
    for line in section.split("\n"):
        m = re.match(r"    ([$>]) (.*)$", line)
        if m:
            out.append((m.group(1), m.group(2)))
    return out


def expected(command):
    """The text a command's trailing comment says it prints, or None."""
    m = re.search(r'    # "(.*)"$', command)
    return m.group(1) if m else None


def label_box(key):
    """The label area of key 1..20 on the page (x0, y0, x1, y1)."""
    row, right = (key - 1) // 2, (key - 1) % 2
    x0 = 280 if right else 92
    return x0, row * ROW + 8, x0 + 168, row * ROW + ROW - 8


def icon_box(key):
    row, right = (key - 1) // 2, (key - 1) % 2
    x0 = 452 if right else 8
    return x0, row * ROW + 12, x0 + 80, row * ROW + 92


def differing(a, b, box):
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if a[y][x] != b[y][x])


class PhoneRun:
    """scripts/run.sh --phone as the README starts it, with a run folder of
    its own; its transcript (link-peer's) collected, its stdin ours."""

    def __init__(self, pages=None):
        self.dir = tempfile.mkdtemp(prefix="tour")
        self.run = os.path.join(self.dir, "run")
        self.out_path = os.path.join(self.dir, "run.out")
        env = dict(os.environ, VOIP_BUILD_DIR=ARGS.build, VOIP_RUN_DIR=self.run, VOIP_NO_BUILD="1")
        if pages is not None:
            env["VOIP_PHONE_PAGES"] = pages
        self.out = open(self.out_path, "wb")
        self.p = subprocess.Popen(["bash", "-c", ARGS.phone_command], cwd=ARGS.top, env=env,
                                  stdin=subprocess.PIPE, stdout=self.out, stderr=subprocess.STDOUT)

    def transcript(self):
        return text(self.out_path)

    def log(self):
        return text(os.path.join(self.run, "voip.log"))

    def type(self, line):
        self.p.stdin.write((line + "\n").encode())
        self.p.stdin.flush()

    def screen(self):
        """The README's screen request; the pixels once the program says it saved them."""
        saved = self.log().count("GUI screen saved to")
        command = ARGS.screen_command.replace("build/run", self.run)
        subprocess.run(["bash", "-c", command], cwd=ARGS.top, check=True, timeout=10)
        if not wait_for(lambda: self.log().count("GUI screen saved to") > saved, 10):
            raise AssertionError("no screen saved:\n" + self.log()[-2000:])
        return png_pixels(os.path.join(self.run, "devroot", "host", "screen.png"))[2]

    def steady_screen(self, seconds=15):
        """A screen that two requests in a row show the same (drawing done)."""
        last = self.screen()
        for _ in range(int(seconds)):
            now = self.screen()
            if now == last:
                return now
            last = now
        raise AssertionError("the screen does not settle")

    def stop(self):
        if self.p.poll() is None:
            try:
                self.type("quit")
            except BrokenPipeError:
                pass
            try:
                self.p.wait(15)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait(5)
        self.p.stdin.close()
        self.out.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class TourTest(unittest.TestCase):
    def linked_screen(self, pages=None):
        run = PhoneRun(pages)
        self.addCleanup(run.stop)
        # The page is in once the module acknowledges it; the phone takes
        # status for the module once the keep-alive runs.
        if not wait_for(lambda: "EXP_CFG_SAVE_EVENT_ACK" in run.transcript()
                        and "SOCKET_DETECT_EVENT_ACK" in run.transcript(), 40):
            self.fail("the module did not link:\n" + run.transcript()[-3000:] + run.log()[-3000:])
        return run, run.steady_screen()

    def test_phone_command_shows_the_sample_page_and_what_is_typed(self):
        empty = os.path.join(tempfile.mkdtemp(prefix="tourp"), "empty.txt")
        open(empty, "w").close()
        self.addCleanup(shutil.rmtree, os.path.dirname(empty), True)
        _, blank = self.linked_screen(empty)
        run, page = self.linked_screen()
        # The sample page's labels (keys 1, 2, 4, 5; key 3 is the line key,
        # key 6 on is empty) are drawn where the empty page has none.
        for key in (1, 2, 3, 4, 5):
            self.assertGreater(differing(blank, page, label_box(key)), 150, "key %d" % key)
        for key in (6, 7, 12):
            self.assertEqual(0, differing(blank, page, label_box(key)), "key %d" % key)
        # The photo of the first key in place of its icon.
        self.assertGreater(differing(blank, page, icon_box(1)), 1000)
        # What the README has the user type changes the second key's icon.
        typed = [t for kind, t in ARGS.phone_lines if kind == ">"]
        self.assertTrue(typed)
        for t in typed:
            run.type(t)
        self.assertTrue(wait_for(lambda: "EXP_BLF_STATUS_ACK" in run.transcript(), 10), run.transcript()[-2000:])
        after = run.steady_screen()
        self.assertGreater(differing(page, after, icon_box(2)), 50)
        self.assertEqual(0, differing(page, after, label_box(1)))
        # quit ends the phone and the program with it.
        run.type("quit")
        self.assertEqual(0, run.p.wait(20))
        self.assertFalse(wait_for(lambda: subprocess.run(["pgrep", "-f", run.run], capture_output=True)
                                  .returncode == 0, 0))

    def test_every_tool_command_runs_as_written(self):
        here = tempfile.mkdtemp(prefix="tour.", dir=ARGS.build)
        self.addCleanup(shutil.rmtree, here, True)
        lines = [c for kind, c in ARGS.tool_lines if kind == "$"]
        self.assertGreater(len(lines), 10)
        script = ["set -e"]
        for i, c in enumerate(lines):
            script.append("echo '@@ %d'" % i)
            script.append(c.replace("build/tour", here))
        r = subprocess.run(["bash", "-c", "\n".join(script)], cwd=ARGS.top, capture_output=True, timeout=120)
        out = r.stdout.decode("utf-8", "replace")
        self.assertEqual(0, r.returncode, out[-3000:] + r.stderr.decode("utf-8", "replace")[-2000:])
        parts = re.split(r"^@@ (\d+)\n", out, flags=re.M)
        printed = {int(parts[i]): parts[i + 1] for i in range(1, len(parts) - 1, 2)}
        for i, c in enumerate(lines):
            want = expected(c)
            if want is not None:
                self.assertIn(want, printed.get(i, ""), "%s\n%s" % (c, printed.get(i, "")[-1500:]))

    def test_every_tool_answers_help(self):
        tools = os.path.join(ARGS.build, "tools")
        for name in sorted(os.listdir(os.path.join(ARGS.top, "tools"))):
            if not os.path.isdir(os.path.join(ARGS.top, "tools", name)) or name == "bitmaps":
                continue
            exe = os.path.join(tools, name)
            if os.path.isdir(exe):
                exe = os.path.join(exe, name)
            with self.subTest(tool=name):
                self.assertTrue(os.access(exe, os.X_OK), exe)
                r = subprocess.run([exe, "--help"], capture_output=True, timeout=10, stdin=subprocess.DEVNULL)
                self.assertEqual(0, r.returncode, r.stderr[-500:])
                self.assertIn(b"usage", r.stdout.lower() + b"".join([]))
        r = subprocess.run([os.path.join(ARGS.top, "scripts", "run.sh"), "--help"], capture_output=True, timeout=10)
        self.assertEqual(0, r.returncode)
        self.assertIn(b"--phone", r.stdout)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--top", required=True)
    ap.add_argument("--build", required=True)
    ARGS, rest = parse(ap)
    ARGS.phone_lines = commands(readme_section("### A phone for the module", "### The other parts"))
    runs = [c for kind, c in ARGS.phone_lines if kind == "$"]
    ARGS.phone_command, ARGS.screen_command = runs[0], runs[1]
    ARGS.tool_lines = commands(readme_section("### The other parts", "\n## "))
    return in_namespace(ARGS, rest, timeout=240, multicast=True)


if __name__ == "__main__":
    sys.exit(main())
