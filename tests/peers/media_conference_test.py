#!/usr/bin/env python3
"""Local conference and ring playback end to end: tools/mediaprobe (the
media server with the stand-in engine) against one tools/rtppeer per
member on loopback. Every participant sends a constant level, so what each
one hears is the sum of the others'."""
import argparse
import os
import re
import struct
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


def clip(v):
    return max(-32768, min(32767, v))


def near(samples, value, tolerance):
    return sum(1 for s in samples if abs(s - value) <= tolerance)


class Media(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="mcf")
        self.root = self.dir.name
        os.makedirs(os.path.join(self.root, "dev"))
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.dir.cleanup()

    def probe(self, remotes, extra, seconds):
        args = [ARGS.mediaprobe, "--root", self.root, "--line", "0", "--pt", "0", "--for", str(seconds),
                "--base", str(free_base())]
        for r in remotes:
            args += ["--remote", "127.0.0.1:%d" % r]
        p = subprocess.Popen(args + extra, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        self.procs.append(p)
        head, lines = "", {}
        while len(lines) < len(remotes):
            line = p.stdout.readline().decode()
            self.assertTrue(line, "mediaprobe ended early:\n" + head)
            head += line
            m = re.match(r"mediaprobe: line (\d) local ([\d.]+):(\d+) key", line)
            if m:
                lines[int(m.group(1))] = (m.group(2), int(m.group(3)))
        return p, head, lines

    def peer(self, port, local, seconds, send_file=None, ptime=20):
        out = os.path.join(self.root, "peer%d.ul" % port)
        args = [ARGS.rtppeer, "--local", "127.0.0.1:%d" % port, "--remote", "%s:%d" % local,
                "--for", str(seconds), "--out", out, "--ptime", str(ptime)]
        if send_file:
            args += ["--send-file", send_file]
        p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p, out

    def level_file(self, name, byte, packets):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(bytes([byte]) * 160 * packets)
        return path

    def speaker(self):
        with open(os.path.join(self.root, "dev", "pcm0.out"), "rb") as f:
            data = f.read()
        return list(struct.unpack("<%dh" % (len(data) // 2), data))

    def conference(self, local, b1, b2):
        """Two peers sending levels b1 and b2 (u-law bytes) and the local
        channel sending local: each hears the sum of the others, clipped."""
        with open(os.path.join(self.root, "dev", "pcm0.in"), "wb") as f:
            f.write(struct.pack("<h", local) * 8000 * 5)
        d1, d2 = ulaw(b1), ulaw(b2)
        p1, p2 = free_port(), free_port()
        probe, head, lines = self.probe([p1, p2], [], 3.5)
        peer1, out1 = self.peer(p1, lines[0], 2.5, self.level_file("m1.ul", b1, 150))
        peer2, out2 = self.peer(p2, lines[1], 2.5, self.level_file("m2.ul", b2, 150))
        time.sleep(0.3)
        probe.stdin.write(b"conf\n")
        probe.stdin.flush()
        o1 = peer1.communicate(timeout=20)[0].decode()
        o2 = peer2.communicate(timeout=20)[0].decode()
        text = head + probe.communicate(timeout=20)[0].decode()
        self.assertEqual(len(re.findall(r"joins group 0: 0\n", text)), 2, text[-2000:])
        heard = self.speaker()
        # Two seconds of conference at 8000 samples a second; allow the start.
        self.assertGreater(near(heard, clip(d1 + d2), 0), 8000, (d1, d2, sorted(set(heard))[:20]))
        for out, other, report in ((out1, d2, o1), (out2, d1, o2)):
            with open(out, "rb") as f:
                got = [ulaw(b) for b in f.read()]
            want = clip(local + other)
            self.assertGreater(near(got, want, abs(want) * 0.04), 8000, (want, sorted(set(got))))
            packets = [l for l in report.splitlines() if l.startswith("seq ")]
            self.assertTrue(all(" pt 0 " in l and " len 172 " in l for l in packets), packets[:3])

    def test_everybody_hears_the_others(self):
        self.conference(500, 0xC0, 0xB0)

    def test_loud_sums_clip_rather_than_wrap(self):
        # Near full scale each: a wrapped sum would come out negative.
        self.conference(30000, 0x80, 0x80)

    def ring_file(self, byte):
        os.makedirs(os.path.join(self.root, "etc_ro"))
        data = bytearray([byte]) * 65536
        data[0:4] = struct.pack(">I", 32768)
        data[4:512] = bytes(508)
        with open(os.path.join(self.root, "etc_ro", "ring2.bin"), "wb") as f:
            f.write(data)

    def test_ring_to_the_speaker(self):
        self.ring_file(0xC4)
        probe, head, lines = self.probe([free_port()], ["--phone"], 2)
        time.sleep(0.3)
        probe.stdin.write(b"ring 91\n")
        probe.stdin.flush()
        text = head + probe.communicate(timeout=20)[0].decode()
        self.assertIn("MS: ToneId 91 Load OK\n", text)
        self.assertRegex(text, r"MS: tid \d+ Req Play RingTone\nmediaprobe: ring 0\n")
        self.assertGreater(near(self.speaker(), ulaw(0xC4), 0), 8000)

    def test_ring_to_the_network_at_the_lines_interval(self):
        for ptime, length in ((20, 172), (30, 252)):
            if ptime == 20:
                self.ring_file(0xC4)
            port = free_port()
            probe, head, lines = self.probe([port], ["--phone", "--ptime", str(ptime)], 2)
            peer, out = self.peer(port, lines[0], 1.5, ptime=ptime)
            time.sleep(0.2)
            probe.stdin.write(b"hold\nplay 91 net\n")
            probe.stdin.flush()
            report = peer.communicate(timeout=20)[0].decode()
            text = head + probe.communicate(timeout=20)[0].decode()
            self.assertIn("mediaprobe: play 0\n", text)
            packets = [l for l in report.splitlines() if l.startswith("seq ")]
            self.assertGreater(len(packets), 1000 // ptime, report[-500:])
            self.assertTrue(all(" len %d " % length in l for l in packets), (ptime, packets[:3]))
            with open(out, "rb") as f:
                payload = f.read()
            # a second of the ring, after what the line sent before it held
            self.assertGreater(payload.count(bytes([0xC4])), 8000)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--mediaprobe", required=True)
    p.add_argument("--rtppeer", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
