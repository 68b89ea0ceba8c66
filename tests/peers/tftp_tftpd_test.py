#!/usr/bin/env python3
"""The TFTP client (tools/fetch tftp) against tftpd-hpa in a network
namespace of the test's own, with tshark on its loopback. Needs root;
skips otherwise."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import netns
from netns import tool_output, wait_for

ARGS = None


class TftpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zvt")
        cls.root = netns.device_root(cls.dir)
        cls.srv = os.path.join(cls.dir, "srv")
        os.makedirs(cls.srv)
        cls.small = bytes((i * 13) & 0xFF for i in range(1024))
        with open(os.path.join(cls.srv, "MLO.bin"), "wb") as f:
            f.write(cls.small)
        subprocess.run([ARGS.mkimage, "--name", "img_743.bin", "--bytes", "6291456",
                        os.path.join(cls.srv, "big.bin")], check=True, timeout=60)
        subprocess.run([ARGS.mkimage, "--name", "other.bin", "--bytes", "600",
                        os.path.join(cls.srv, "named.bin")], check=True, timeout=60)
        cls.pcap = os.path.join(cls.dir, "lo.pcap")
        cls.tshark = subprocess.Popen(["tshark", "-q", "-i", "lo", "-f", "udp port 69", "-w", cls.pcap],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(cls.pcap) and os.path.getsize(cls.pcap) > 0, 15):
            raise RuntimeError("tshark does not capture")
        cls.tftpd = subprocess.Popen(["in.tftpd", "-L", "-v", "-s", cls.srv, "-a", "127.0.0.1:69"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        if cls.tftpd.poll() is not None:
            raise RuntimeError("in.tftpd exited with %d" % cls.tftpd.returncode)

    @classmethod
    def tearDownClass(cls):
        netns.stop((cls.tftpd, cls.tshark), interrupt=(cls.tshark,))
        shutil.rmtree(cls.dir, ignore_errors=True)

    def fetch(self, *args):
        return tool_output(self, [ARGS.fetch] + list(args), self.dir)

    def test_files_errors_and_the_request_on_the_wire(self):
        out_file = os.path.join(self.dir, "out.bin")
        out = self.fetch("tftp", "127.0.0.1", "69", "MLO.bin", out_file)
        self.assertTrue(out.endswith("result 1024\n"), out[-1000:])
        self.assertEqual(open(out_file, "rb").read(), self.small)

        out = self.fetch("tftp", "127.0.0.1", "69", "big.bin", out_file)
        self.assertTrue(out.endswith("result 6291456\n"), out[-1000:])
        self.assertEqual(open(out_file, "rb").read(), open(os.path.join(self.srv, "big.bin"), "rb").read())

        out = self.fetch("tftp", "127.0.0.1", "69", "missing.bin", out_file)
        self.assertIn("TFTPC: No such File :missing.bin\n", out)
        self.assertTrue(out.endswith("result -2\n"), out[-1000:])

        out = self.fetch("--type", "2", "--name", "MLO.bin", "tftp", "127.0.0.1", "69", "named.bin", out_file)
        self.assertIn("TFTPC Got other.bin wrong, will be MLO.bin\n", out)
        self.assertTrue(out.endswith("result -1\n"), out[-1000:])

        start = time.monotonic()
        out = self.fetch("tftp", "127.0.0.1", "70", "MLO.bin", out_file)
        self.assertTrue(out.endswith("result -3\n"), out[-1000:])
        self.assertEqual(out.count("TFTPC: timeout! there is no data arrived!\n"), 3)
        self.assertGreater(time.monotonic() - start, 5.5)

        self.tshark.send_signal(signal.SIGINT)
        self.tshark.wait(10)
        r = subprocess.run(["tshark", "-r", self.pcap, "-Y", "udp.dstport == 69", "-T", "fields", "-e", "data.data",
                            "-e", "tftp.opcode", "-e", "tftp.source_file", "-e", "tftp.type"],
                           capture_output=True, text=True, timeout=30)
        first = r.stdout.splitlines()[0].split("\t")
        self.assertEqual(first[1:], ["1", "MLO.bin", "octet"], r.stdout)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--fetch", required=True)
    ap.add_argument("--mkimage", required=True)
    ARGS = netns.parse(ap)
    # in.tftpd resolves its bind address with AI_ADDRCONFIG: loopback alone is not enough.
    return netns.main(ARGS, tools=("in.tftpd", "tshark"), timeout=200, addresses=("192.0.2.250/32",))


if __name__ == "__main__":
    sys.exit(main())
