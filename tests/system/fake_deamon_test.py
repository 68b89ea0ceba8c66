#!/usr/bin/env python3
"""The stand-in system daemon: records lines, answers one reply at a time,
copies and unpacks only inside its device root, refuses everything else."""
import argparse
import io
import os
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import unittest

from program import wait_for

ARGS = None


class FakeDaemonTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zvd")
        self.root = os.path.join(self.dir, "devroot")
        self.log = os.path.join(self.dir, "daemon.log")
        self.proc = subprocess.Popen(
            [ARGS.daemon, "--root", self.root, "--log", self.log, "--reply", "3010", "--max-seconds", "30"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        path = os.path.join(self.root, "tmp", "deamon")
        self.assertTrue(wait_for(lambda: os.path.exists(path), 5))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(3)
        self.sock.connect(path)

    def tearDown(self):
        self.sock.close()
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        shutil.rmtree(self.dir, ignore_errors=True)

    def send(self, line):
        self.sock.sendall(line.encode() + b"\r\n")

    def record(self):
        with open(self.log) as f:
            return f.read()

    def recorded(self, text):
        return wait_for(lambda: text in self.record(), 3)

    def shell(self, arg):
        self.send("Send to Server:3050 arg:%s " % arg)

    def test_records_and_answers_one_reply_at_a_time(self):
        self.send("Send to Server:MAC:00:0a:1b:2c:3d:4e")
        self.assertEqual(self.sock.recv(64), b"Server send to Client:3010")
        self.send("Send to Server:2000")
        self.assertEqual(self.sock.recv(64), b"Server send to Client:2001")
        self.assertTrue(self.recorded("RESTART requested"))
        self.send("Send to Server:2001")
        self.assertTrue(self.recorded("REBOOT requested"))
        self.assertRegex(self.record(), r"\d\d:\d\d:\d\d\.\d{3} Send to Server:MAC:00:0a:1b:2c:3d:4e\n")

    def test_copies_and_unpacks_inside_the_root(self):
        os.makedirs(os.path.join(self.root, "tmp"), exist_ok=True)
        with open(os.path.join(self.root, "tmp/voip.new"), "wb") as f:
            f.write(b"image")
        self.shell("cp /tmp/voip.new /zvfs/voip & ")
        self.assertTrue(self.recorded("COPIED "))
        with open(os.path.join(self.root, "zvfs/voip"), "rb") as f:
            self.assertEqual(f.read(), b"image")

        with tarfile.open(os.path.join(self.root, "tmp/exp_res.tar"), "w") as tar:
            data = b"png"
            info = tarfile.TarInfo("exp_res/key.png")
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
        self.shell("cd /tmp/ && tar -xf exp_res.tar")
        self.assertTrue(self.recorded("UNPACKED "))
        self.assertTrue(os.path.exists(os.path.join(self.root, "tmp/exp_res/key.png")))

    def test_refuses_other_lines_and_paths_out_of_the_root(self):
        os.makedirs(os.path.join(self.root, "tmp"), exist_ok=True)
        with open(os.path.join(self.root, "tmp/a"), "w") as f:
            f.write("a")
        outside = os.path.join(self.dir, "outside")
        bad = ["cp /tmp/a /tmp/b; touch %s & " % outside,
               "cp /tmp/a /../../outside & ",
               "cp /tmp/a $(touch %s) & " % outside,
               "touch %s" % outside,
               "cd /tmp/ && tar -xf a; touch %s" % outside,
               "cd /tmp/ && tar -xf ../../x.tar",
               "cp /tmp/a /tmp/c"]
        for arg in bad:
            self.shell(arg)
        self.send("Send to Server:1100")
        self.assertTrue(self.recorded("Send to Server:1100"))
        self.assertEqual(self.record().count("REFUSED shell line"), len(bad))
        self.assertFalse(os.path.exists(outside))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "outside")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "tmp/b")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "tmp/c")))

    def test_archive_members_cannot_leave_the_folder(self):
        os.makedirs(os.path.join(self.root, "tmp"), exist_ok=True)
        with tarfile.open(os.path.join(self.root, "tmp/evil.tar"), "w") as tar:
            info = tarfile.TarInfo("../../evil.txt")
            info.size = 1
            tar.addfile(info, io.BytesIO(b"x"))
        self.shell("cd /tmp/ && tar -xf evil.tar")
        self.assertTrue(self.recorded("evil.tar in"))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "evil.txt")))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--daemon", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
