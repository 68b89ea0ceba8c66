#!/usr/bin/env python3
"""The program as an operator meets it: standard output piped into a reader
that goes away, signals from the console, a system daemon that is
restarted under it."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from program import wait_for

ARGS = None


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class OutsideTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zvo")
        self.root = os.path.join(self.dir, "devroot")
        os.makedirs(os.path.join(self.root, "tmp"))
        self.sock = os.path.join(self.root, "tmp", "deamon")
        self.daemon = None
        self.voip = None

    def tearDown(self):
        for p in (self.voip, self.daemon):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait(5)
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_daemon(self, log):
        self.daemon = subprocess.Popen(
            [ARGS.daemon, "--root", self.root, "--log", os.path.join(self.dir, log), "--max-seconds", "60"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_for(lambda: os.path.exists(self.sock), 5))

    def daemon_log(self, log):
        try:
            with open(os.path.join(self.dir, log)) as f:
                return f.read()
        except OSError:
            return ""

    def test_closed_pipe_and_signals_leave_the_program_idle_and_the_daemon_heard(self):
        self.start_daemon("first.log")
        self.voip = subprocess.Popen([ARGS.voip], cwd=self.dir, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.assertEqual(self.voip.stdout.readline(), b"Start voip module ...\n")
        self.voip.stdout.close()   # the reader goes, as "voip | head -1" does
        self.assertTrue(wait_for(lambda: "Send to Server:1000" in self.daemon_log("first.log"), 5))
        self.voip.send_signal(signal.SIGINT)
        self.voip.send_signal(signal.SIGPIPE)
        time.sleep(0.5)
        self.assertIsNone(self.voip.poll(), "a signal or the closed pipe ended the program")
        before = cpu_seconds(self.voip.pid)
        time.sleep(3)
        self.assertIsNone(self.voip.poll())
        # A program caught in a signal loop burns a whole core.
        self.assertLess(cpu_seconds(self.voip.pid) - before, 1.0)

        # The daemon is restarted on the same path: heartbeats come again
        # within two beats.
        self.daemon.terminate()
        self.daemon.wait(5)
        self.start_daemon("second.log")
        self.assertTrue(wait_for(lambda: "Send to Server:1100" in self.daemon_log("second.log"), 6),
                        self.daemon_log("second.log"))
        second = self.daemon_log("second.log")
        self.assertLess(second.find("Send to Server:MAC:"), second.find("Send to Server:1000"))
        self.assertLess(second.find("Send to Server:1000"), second.find("Send to Server:1100"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--voip", required=True)
    parser.add_argument("--daemon", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.voip = os.path.abspath(ARGS.voip)
    ARGS.daemon = os.path.abspath(ARGS.daemon)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
