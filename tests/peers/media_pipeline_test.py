#!/usr/bin/env python3
"""The media pipeline end to end: tools/mediaprobe (the media server with
the stand-in engine, a 1 kHz tone in its microphone) against tools/rtppeer
on loopback: the tone arrives as PCMU, SRTP runs both ways, a heard digit
becomes telephone events."""
import argparse
import base64
import math
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

from netns import free_base, free_port

ARGS = None


def ulaw(u):
    u = ~u & 0xFF
    t = ((u & 0x0F) << 3) + 0x84
    t <<= (u & 0x70) >> 4
    return (0x84 - t) if u & 0x80 else (t - 0x84)


class MediaPipeline(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="mpp")
        root = self.dir.name
        os.makedirs(os.path.join(root, "dev"))
        with open(os.path.join(root, "dev", "pcm0.in"), "wb") as f:
            f.write(b"".join(int(8000 * math.sin(2 * math.pi * 1000 * i / 8000)).to_bytes(2, "little", signed=True)
                             for i in range(8000 * 4)))

    def tearDown(self):
        self.dir.cleanup()

    def run_pair(self, peer_port, probe_args, peer_args, stdin=b"", before=b""):
        probe = subprocess.Popen([ARGS.mediaprobe, "--root", self.dir.name, "--line", "0",
                                  "--remote", "127.0.0.1:%d" % peer_port, "--pt", "0", "--ptime", "20",
                                  "--for", "2.5", "--base", str(free_base())] + probe_args,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        m = None
        head = ""
        for _ in range(2000):
            line = probe.stdout.readline().decode()
            head += line
            m = re.match(r"mediaprobe: line 0 local ([\d.]+):(\d+) key (\S+)", line)
            if m or not line:
                break
        self.assertTrue(m, "no local line")
        key = m.group(3)
        if before:
            probe.stdin.write(before)
            probe.stdin.flush()
            time.sleep(0.2)
        out = os.path.join(self.dir.name, "payload.ul")
        peer = subprocess.Popen([ARGS.rtppeer, "--local", "127.0.0.1:%d" % peer_port,
                                 "--remote", "%s:%s" % (m.group(1), m.group(2)), "--for", "1.5",
                                 "--out", out] + [a.replace("OURKEY", key) for a in peer_args],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if stdin:
            time.sleep(0.3)
            probe.stdin.write(stdin)
            probe.stdin.flush()
        peer_out = peer.communicate(timeout=20)[0].decode()
        probe_out = probe.communicate(timeout=20)[0].decode()
        with open(out, "rb") as f:
            payload = f.read()
        return head + probe_out, peer_out, payload

    def test_tone_arrives_as_pcmu(self):
        probe, peer, payload = self.run_pair(free_port(), [], ["--send", "50"])
        self.assertRegex(probe, r"mediaprobe: sent \d+ received 50 seqerr 0 srtperr 0\n")
        lines = [l for l in peer.splitlines() if l.startswith("seq ")]
        self.assertGreater(len(lines), 40)
        self.assertTrue(all(" pt 0 marker 0 len 172 ok" in l for l in lines), lines[:3])
        samples = [ulaw(b) for b in payload[:8000]]
        crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
        freq = crossings / 2 / (len(samples) / 8000)
        self.assertAlmostEqual(freq, 1000, delta=20)

    def test_srtp_both_ways(self):
        peer_key = base64.b64encode(b"fedcba9876543210fedcba98765432").decode()
        probe, peer, _ = self.run_pair(free_port(), ["--srtp", "80", "--remote-key", peer_key],
                                       ["--send", "50", "--srtp", "80:%s:OURKEY" % peer_key])
        self.assertRegex(probe, r"mediaprobe: sent \d+ received 50 seqerr 0 srtperr 0\n")
        self.assertIn("srtp create ok\n", probe)
        self.assertIn("authfail 0\n", peer)
        self.assertTrue(all(" len 172 ok" in l for l in peer.splitlines() if l.startswith("seq ")))

    def test_heard_digit_becomes_events(self):
        probe, peer, _ = self.run_pair(free_port(), [], [], stdin=b"digit 5 100\n")
        events = [l for l in peer.splitlines() if " pt 101 " in l]
        durs = [int(re.search(r"dur (\d+)", l).group(1)) for l in events]
        self.assertEqual(durs, [240, 400, 560, 720, 800], events)
        self.assertIn("marker 1", events[0])
        self.assertIn("end 1", events[-1])
        self.assertIn("MS: aid 0 send 2833 Digit 5 end, Duration 100\n", probe)

    def test_heard_digit_under_srtp(self):
        peer_key = base64.b64encode(b"fedcba9876543210fedcba98765432").decode()
        probe, peer, _ = self.run_pair(free_port(), ["--srtp", "80", "--remote-key", peer_key],
                                       ["--srtp", "80:%s:OURKEY" % peer_key], stdin=b"digit 5 100\n")
        self.assertIn("authfail 0\n", peer)
        events = [l for l in peer.splitlines() if " pt 101 " in l]
        self.assertTrue(all(" ok " in l for l in events), events)
        durs = [int(re.search(r"dur (\d+)", l).group(1)) for l in events]
        self.assertEqual(durs, [240, 400, 560, 720, 800], events)

    def test_received_events_reach_the_line_process(self):
        peer_key = base64.b64encode(b"fedcba9876543210fedcba98765432").decode()
        for probe_args, peer_args in (([], []),
                                      (["--srtp", "80", "--remote-key", peer_key],
                                       ["--srtp", "80:%s:OURKEY" % peer_key])):
            probe, peer, _ = self.run_pair(free_port(), probe_args, ["--events", "#"] + peer_args,
                                           before=b"report\n")
            self.assertIn("srtperr 0\n", probe)
            self.assertEqual(probe.count("Chn 0 Line 0 Receive DTMF(Type=101) Event - 11\n"), 1, probe[-3000:])
            # the real line process got message 19 for channel 0 (it has no call to give it to)
            self.assertEqual(probe.count("Chn 0 rev unprocess event 0x13 in L2_IDLE!\n"), 1, probe[-3000:])


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--mediaprobe", required=True)
    p.add_argument("--rtppeer", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
