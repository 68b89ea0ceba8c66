#!/usr/bin/env python3
"""The LLDP-MED agent (tools/netagent lldp) against lldpd. The test runs in a
network namespace of its own that holds the agent's "eth0", one end of a veth
pair; the other end, "swp0", is in a second namespace with lldpd (the switch),
tshark, and the raw socket that sends the test's own frames.

The agent sends its frame once per interval of passes, and every frame it
receives ends a pass: a burst of frames from the switch end makes it send."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import netns

ARGS = None
SW = "zlsw%d" % os.getpid()

SENDER = r"""
import socket, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("swp0", 0))
count = int(sys.argv[1])
frames = [bytes.fromhex(h) for h in sys.argv[2:]]
for i in range(count):
    for f in frames:
        s.send(f)
    time.sleep(0.0005)
"""


def wait_for(pred, seconds):
    return netns.wait_for(pred, seconds, 0.1)


def sh(*cmd, check=True):
    return subprocess.run(list(cmd), check=check, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=30)


def tlv(t, body=b""):
    return bytes([(t << 1) | (len(body) >> 8), len(body) & 0xFF]) + body


SRC = bytes.fromhex("020000000009")


def frame(*tlvs, pad=True):
    f = bytes.fromhex("0180c200000e") + SRC + b"\x88\xcc" + b"".join(tlvs)
    return f + b"\0" * (64 - len(f)) if pad else f


BASE = [tlv(1, b"\x04" + SRC), tlv(2, b"\x07swport"), tlv(3, b"\x00\x78")]


class Agent:
    def __init__(self, dir, interval):
        self.cwd = os.path.join(dir, "agent%s" % interval)
        self.root = netns.device_root(self.cwd, ("tmp", "host"), mac="00:11:22:33:44:55")
        netns.write_cfg(self.root, b"P5438=1&P5439=%d" % interval)
        self.out_path = os.path.join(dir, "agent%s.out" % interval)
        self.out = open(self.out_path, "wb")
        self.daemon = subprocess.Popen([ARGS.daemon, "--root", self.root, "--max-seconds", "100"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.agent = None
        if not wait_for(lambda: os.path.exists(os.path.join(self.root, "tmp/deamon")), 5):
            self.stop()
            raise RuntimeError("stand-in daemon does not listen")
        self.agent = subprocess.Popen([ARGS.netagent, "lldp"], cwd=self.cwd, stdin=subprocess.DEVNULL,
                                      stdout=self.out, stderr=subprocess.STDOUT)
        if not wait_for(lambda: "netagent: lldp ready" in self.output(), 10):
            self.stop()
            raise RuntimeError("netagent did not start: " + self.output())

    def output(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def stop(self):
        netns.stop((self.agent, self.daemon), timeout=5)
        self.out.close()


class LldpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zll")
        os.chmod(cls.dir, 0o755)  # lldpd's unprivileged side reaches its socket here
        cls.ctl = os.path.join(cls.dir, "lldpd.socket")
        cls.pcap = os.path.join(cls.dir, "swp0.txt")  # what tshark reads on the switch end
        cls.procs = []
        cls.agent = None
        sh("ip", "netns", "add", SW)
        try:
            sh("ip", "link", "set", "lo", "up")
            sh("ip", "link", "add", "eth0", "type", "veth", "peer", "name", "swp0", "netns", SW)
            sh("ip", "link", "set", "eth0", "up")
            sh("ip", "-n", SW, "link", "set", "swp0", "up")
            cls.lldpd_out = open(os.path.join(cls.dir, "lldpd.out"), "w")
            cls.procs.append(subprocess.Popen(
                ["ip", "netns", "exec", SW, "lldpd", "-d", "-M", "4", "-I", "swp0", "-u", cls.ctl],
                stdin=subprocess.DEVNULL, stdout=cls.lldpd_out, stderr=subprocess.STDOUT))
            if not wait_for(lambda: os.path.exists(cls.ctl), 10):
                raise RuntimeError("lldpd does not start")
            cls.agent = Agent(cls.dir, 0)
            cls.send(130, frame(*BASE, tlv(0)))
            if not wait_for(lambda: "VY8xx" in cls.neighbors(), 10):
                raise RuntimeError("lldpd sees no neighbour:\n" + cls.agent.output())
            cls.tshark_err = open(os.path.join(cls.dir, "tshark.err"), "w+")
            cls.tshark_out = open(cls.pcap, "w+")
            cls.tshark = subprocess.Popen(
                ["ip", "netns", "exec", SW, "tshark", "-l", "-i", "swp0", "-f", "ether proto 0x88cc", "-T", "fields",
                 "-e", "eth.src", "-e", "eth.dst", "-e", "eth.type", "-e", "frame.len",
                 "-e", "lldp.tlv.type"],
                stdin=subprocess.DEVNULL, stdout=cls.tshark_out, stderr=cls.tshark_err)
            cls.procs.append(cls.tshark)
            # tshark says it captures a while before it does: probe until it
            # shows a frame.
            def captures():
                cls.send(1, frame(*BASE, tlv(0)))
                return SRC.hex(":") in cls.read(cls.pcap)
            if not wait_for(captures, 20):
                raise RuntimeError("tshark does not capture")
            cls.send(130, frame(*BASE, tlv(0)))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.agent is not None:
            cls.agent.stop()
        netns.stop(reversed(cls.procs))
        cls.procs = []
        for f in ("tshark_err", "tshark_out", "lldpd_out"):
            if hasattr(cls, f):
                getattr(cls, f).close()
        sh("ip", "netns", "del", SW, check=False)
        shutil.rmtree(cls.dir, ignore_errors=True)

    @staticmethod
    def read(path):
        with open(path, errors="replace") as f:
            return f.read()

    @classmethod
    def send(cls, count, *frames):
        sh("ip", "netns", "exec", SW, sys.executable, "-c", SENDER, str(count), *[f.hex() for f in frames])

    @classmethod
    def lldpcli(cls, *args):
        return sh("ip", "netns", "exec", SW, "lldpcli", "-u", cls.ctl, *args).stdout

    @classmethod
    def neighbors(cls):
        return cls.lldpcli("show", "neighbors", "details")

    def sent_by_switch(self):
        out = self.lldpcli("show", "statistics")
        m = re.search(r"Transmitted:\s+(\d+)", out)
        return int(m.group(1)) if m else 0

    def switch_sends(self, *policy):
        # One more frame of the switch has left and had time to arrive.
        before = self.sent_by_switch()
        self.lldpcli("configure", "med", "policy", "application", *policy)
        self.lldpcli("update")
        self.assertTrue(wait_for(lambda: self.sent_by_switch() > before, 5))
        time.sleep(1.5)

    def test_1_announcement(self):
        n = self.neighbors()
        for want in ["SysName:      VY8xx", "PortDescr:    WAN PORT", "TTL:          120",
                     "ChassisID:    ip 172.20.68.85", "(Class III)", "Serial Number: 0.0.0.0", "Model:        VY"]:
            self.assertIn(want, n)
        mac = re.search(r"link/ether ([0-9a-f:]{17})", sh("ip", "-o", "link", "show", "eth0").stdout).group(1)
        def rows():
            return [line.split("\t")[1:] for line in self.read(self.pcap).splitlines() if line.startswith(mac + "\t")]
        # tshark prints a frame a moment after it passed.
        self.assertTrue(wait_for(rows, 5), "no frame of the agent captured")
        for row in rows():
            dst, ethertype, length, types = row
            self.assertEqual((dst, ethertype), ("01:80:c2:00:00:0e", "0x88cc"))
            self.assertGreaterEqual(int(length), 64)
            self.assertEqual(types.split(","), "1,2,3,5,6,7,4,127,127,127,127,127,127,127,127,127,0".split(","))

    def test_2_voice_policy(self):
        out = self.agent.output
        self.switch_sends("voice", "tagged", "vlan", "100", "priority", "voice", "dscp", "46")
        self.assertTrue(wait_for(lambda: "voice vlan 100 priority 5\n" in out(), 3), out())
        self.assertEqual(out().count("DeviceRebootNote 5\n"), 1)
        # The same again, then policies that must be ignored.
        for policy in (["voice", "tagged", "vlan", "100", "priority", "voice", "dscp", "46"],
                       ["voice-signaling", "tagged", "vlan", "200", "priority", "video", "dscp", "34"],
                       ["voice", "vlan", "300", "priority", "video", "dscp", "34"],
                       ["voice", "unknown"]):
            with self.subTest(policy=" ".join(policy)):
                self.switch_sends(*policy)
                self.assertEqual(out().count("DeviceRebootNote"), 1, out())
                self.assertEqual(re.findall(r"voice vlan \d+ priority \d+", out()), ["voice vlan 100 priority 5"])

    def test_3_crafted_frames(self):
        out = self.agent.output
        # A short policy TLV followed by bytes that would read as a tagged
        # VLAN 300, priority 1: it must not be applied.
        short_policy = tlv(127, b"\x00\x12\xbb\x02\x01") + b"\x42\x58\x40"
        cases = [
            ("order", frame(BASE[0], tlv(4, b"port"), BASE[2], tlv(0)),
             ["[ERROR] TLV number 2 should have tlv_type 2, but is actually 4\n",
              "[ERROR] statsFramesDiscardedTotal and statsFramesInErrorsTotal will be incremented as per "
              "802.1AB 10.3.2\n"]),
            ("too long", frame(*BASE, bytes([0x0A, 0x08]) + b"VY8xx", pad=False),
             ["[ERROR] Received a bad TLV:  3 bytes too long!  Frame will be skipped.\n"]),
            ("short policy", frame(*BASE, short_policy, pad=False), []),
        ]
        for name, f, lines in cases:
            with self.subTest(name):
                before = out()
                self.send(1, f)
                if lines:
                    self.assertTrue(wait_for(lambda: all(line in out()[len(before):] for line in lines), 5), out())
                else:
                    time.sleep(1.5)
                self.assertNotIn("voice vlan 300", out())

    def test_4_longest_interval(self):
        # An interval of 5,000 s is cut to 3,600: that many passes, then the TTL.
        self.agent.stop()
        self.agent = type(self).agent = Agent(self.dir, 5000)
        self.send(3700, frame(*BASE, tlv(0)))
        self.assertTrue(wait_for(lambda: "TTL:          3600" in self.neighbors(), 10), self.neighbors())


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--netagent", required=True)
    ap.add_argument("--daemon", required=True)
    ARGS = netns.parse(ap)
    ARGS.netagent = os.path.abspath(ARGS.netagent)
    ARGS.daemon = os.path.abspath(ARGS.daemon)
    # The set-up brings up the loopback and the links itself.
    rc = netns.enter(ARGS, tools=("lldpd", "lldpcli", "tshark"), timeout=170, what="network namespaces")
    return rc if rc is not None else netns.run_tests(ARGS, verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
