#!/usr/bin/env python3
"""The FTP client (tools/fetch ftp) against vsftpd in a network namespace of
the test's own: passive and active transfers, a directory, a missing file,
each command in the server's log. Needs root; skips otherwise."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import netns
from netns import listening, tool_output, wait_for

ARGS = None


class FtpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zvf")
        os.chmod(cls.dir, 0o755)
        cls.root = netns.device_root(cls.dir)
        netns.write_cfg(cls.root, b"P1360=anonymous")
        cls.srv = os.path.join(cls.dir, "srv")
        os.makedirs(os.path.join(cls.srv, "fw"))
        cls.data = bytes((i * 7 + i // 251) & 0xFF for i in range(300000))
        for path in ("MLO.bin", "fw/MLO.bin"):
            with open(os.path.join(cls.srv, path), "wb") as f:
                f.write(cls.data)
        for p in (cls.dir, cls.srv, os.path.join(cls.srv, "fw")):
            os.chmod(p, 0o755)
        cls.procs = []
        cls.logs = {}
        for port, pasv in ((21, "YES"), (2121, "NO")):
            log = os.path.join(cls.dir, "vsftpd%d.log" % port)
            conf = os.path.join(cls.dir, "vsftpd%d.conf" % port)
            with open(conf, "w") as f:
                f.write("\n".join([
                    "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % port,
                    "background=NO", "anonymous_enable=YES", "anon_root=" + cls.srv, "no_anon_password=NO",
                    "local_enable=NO", "write_enable=NO", "pasv_enable=" + pasv, "port_enable=YES",
                    "connect_from_port_20=NO", "seccomp_sandbox=NO", "log_ftp_protocol=YES",
                    "xferlog_enable=YES", "xferlog_std_format=NO", "vsftpd_log_file=" + log,
                    "secure_chroot_dir=/var/run/vsftpd/empty", ""]))
            os.chmod(conf, 0o600)
            cls.logs[port] = log
            cls.procs.append(subprocess.Popen(["vsftpd", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            if not wait_for(lambda: listening(port), 10):
                raise RuntimeError("vsftpd does not listen on %d" % port)

    @classmethod
    def tearDownClass(cls):
        netns.stop(cls.procs)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def fetch(self, *args):
        return tool_output(self, [ARGS.fetch] + list(args), self.dir)

    def commands(self, port):
        with open(self.logs[port], "rb") as f:
            lines = f.read().decode("latin-1").splitlines()
        return [l.split('"')[3].split(" ")[0] for l in lines if "FTP command:" in l and l.count('"') >= 4]

    def test_passive_active_directory_and_missing(self):
        out_file = os.path.join(self.dir, "out.bin")
        out = self.fetch("ftp", "127.0.0.1", "21", "", "MLO.bin", out_file)
        self.assertTrue(out.endswith("result 300000\n"), out[-1500:])
        self.assertEqual(open(out_file, "rb").read(), self.data)
        self.assertTrue(wait_for(lambda: "QUIT" in self.commands(21), 5), open(self.logs[21]).read())
        self.assertEqual(self.commands(21), ["USER", "PASS", "TYPE", "PASV", "RETR", "QUIT"])

        out = self.fetch("ftp", "127.0.0.1", "21", "fw", "MLO.bin", out_file)
        self.assertTrue(out.endswith("result 300000\n"), out[-1500:])
        self.assertTrue(wait_for(lambda: self.commands(21).count("QUIT") == 2, 5))
        self.assertEqual(self.commands(21)[6:], ["USER", "PASS", "TYPE", "CWD", "PASV", "RETR", "QUIT"])

        out = self.fetch("ftp", "127.0.0.1", "2121", "", "MLO.bin", out_file)
        self.assertTrue(out.endswith("result 300000\n"), out[-1500:])
        self.assertEqual(open(out_file, "rb").read(), self.data)
        self.assertTrue(wait_for(lambda: "QUIT" in self.commands(2121), 5))
        self.assertIn("PORT", self.commands(2121))

        out = self.fetch("ftp", "127.0.0.1", "21", "", "missing.bin", out_file)
        self.assertRegex(out, r"FtpXfer: response 0x[0-9a-f]{8} - aborting transfer\.\n")
        self.assertTrue(out.endswith("result -1\n"), out[-1500:])


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--fetch", required=True)
    ARGS = netns.parse(ap)
    return netns.main(ARGS, tools=("vsftpd",), timeout=200)


if __name__ == "__main__":
    sys.exit(main())
