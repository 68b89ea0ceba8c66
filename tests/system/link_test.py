#!/usr/bin/env python3
"""The module program and tools/link-peer (the phone end) in a network
namespace of the test's own: handshake, page text, keep-alive and its loss,
as the peer's transcript and tshark on the namespace's loopback show them.
Needs root (for the namespace); skips otherwise."""
import argparse
import os
import re
import signal
import subprocess
import sys
import time
import unittest

from program import Program, in_namespace, parse, wait_for

ARGS = None


def stamp(line):
    """The seconds of a transcript line (its first field, in ms)."""
    return int(line.split(" ", 1)[0]) / 1000.0


class Peer:
    """link-peer with its transcript collected line by line."""

    def __init__(self, args, out_path):
        self.out_path = out_path
        self.out = open(out_path, "wb")
        self.p = subprocess.Popen([ARGS.peer] + args, stdin=subprocess.PIPE, stdout=self.out,
                                  stderr=subprocess.DEVNULL)

    def cmd(self, line):
        self.p.stdin.write((line + "\n").encode())
        self.p.stdin.flush()

    def lines(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("latin-1").splitlines()

    def find(self, pattern):
        return [l for l in self.lines() if re.search(pattern, l)]

    def wait(self, pattern, seconds=5):
        return wait_for(lambda: self.find(pattern), seconds)

    def stop(self):
        if self.out.closed:
            return
        if self.p.poll() is None:
            try:
                self.cmd("quit")
                self.p.wait(5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.p.kill()
                self.p.wait(5)
        self.p.stdin.close()
        self.out.close()


class LinkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The kit logs every text it draws while draw.log exists at its start;
        # key presses are appended to the key board's script while the test runs.
        cls.prog = Program(ARGS, "zvl", 60, dirs=("tmp", "host", "dev"), daemon_log="d.log",
                           files={"host/draw.log": "", "dev/expand": "", "dev/expand.keys": ""}, start=False)
        # Class cleanups, not tearDownClass: they run when a later step of
        # the setup fails too, and nothing started is left running.
        cls.addClassCleanup(cls.prog.stop)
        cls.dir = cls.prog.dir
        cls.draw_log = cls.prog.path("host/draw.log")
        cls.keys = cls.prog.path("dev/expand.keys")
        cls.pcap = os.path.join(cls.dir, "lo.pcap")
        cls.tshark = subprocess.Popen(["tshark", "-q", "-i", "lo", "-f", "udp", "-w", cls.pcap],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(cls.stop_tshark)
        if not wait_for(lambda: os.path.exists(cls.pcap) and os.path.getsize(cls.pcap) > 0, 15):
            raise RuntimeError("tshark does not capture")
        cls.prog.start()
        cls.started = time.monotonic()
        if not wait_for(lambda: "Port=10025 Create UDP Socket OK" in cls.prog.output(), 10):
            raise RuntimeError("the module's link socket does not open")
        pages = os.path.join(cls.dir, "pages.txt")
        with open(pages, "w") as f:
            f.write("0\t0\t0\t2\t1\t2001\t*8\tAlice\n1\t19\t39\t4\t0\tsip:b@x\t\tBob\n")
        cls.peer = Peer(["--module-no", "3", "--pages", pages, "--user", "admin", "--pass", "s3cret",
                         "--timeout", "70"], os.path.join(cls.dir, "peer.out"))
        cls.addClassCleanup(cls.peer.stop)
        cls.peer.wait(r" ready ")

    @classmethod
    def stop_tshark(cls):
        if cls.tshark.poll() is None:
            cls.tshark.send_signal(signal.SIGINT)
            cls.tshark.wait(10)

    def payloads(self):
        """(source, destination, bytes) of every UDP datagram on lo."""
        self.tshark.send_signal(signal.SIGINT)
        self.tshark.wait(10)
        r = subprocess.run(["tshark", "-r", self.pcap, "-T", "fields", "-e", "ip.src", "-e", "udp.srcport",
                            "-e", "ip.dst", "-e", "udp.dstport", "-e", "data.data"],
                           capture_output=True, text=True, timeout=30)
        out = []
        for line in r.stdout.splitlines():
            f = line.split("\t")
            if len(f) == 5 and f[4]:
                out.append(("%s:%s" % (f[0], f[1]), "%s:%s" % (f[2], f[3]), bytes.fromhex(f[4].replace(":", ""))))
        return out

    def test_link_over_real_sockets(self):
        p = self.peer
        # The screen's first paint lets the module announce itself once, after
        # the 6 s pause; the peer's answer on the check group starts the handshake.
        notify = (r" in 172\.20\.0\.0:10024 EXP_NOTIFY\\nVersion:v3\.0\\nFrom:<0xac140000> port:<10024>\\n"
                  r"To:<0xe0000201> port:<10024>\\n\\r\\n$")
        self.assertTrue(p.wait(notify, 15), "\n".join(p.lines()))
        self.assertGreater(time.monotonic() - self.started, 5.0)
        voip_out = os.path.join(self.dir, "voip.out")
        text = lambda: open(voip_out, "rb").read().decode("latin-1")
        self.assertTrue(wait_for(lambda: "Exp_M MCast Send :" in text(), 5))
        self.assertTrue(p.wait(r" in 172\.20\.0\.0:10025 EXP_CFG_SAVE_EVENT_ACK\\nEVENT_ID:\{\d+\}\\n\\0$"),
                        "\n".join(p.lines()))
        order = [r" out 224\.0\.3\.1:10026 EXP_NOTIFY_ACK\\nEXP_NO:3\\n\\0$",
                 r" in 172\.20\.0\.0:10025 EXP_SYN_ACK\\nEXP_NO:3\\0$",
                 r" out 172\.20\.0\.0:10025 EXP_SYN_ACK_OK\\nEXP_NO:3\\0$",
                 r" in 172\.20\.0\.0:10025 CFG_GET_EVENT\\nEXP_NO:3\\n\\0$",
                 r" out 172\.20\.0\.0:10025 EXP_CFG_GET_ACK\\nEXP_CFG_SAVE_EVENT\\nEVENT_ID:",
                 r" in 172\.20\.0\.0:10025 EXP_VERSION_EVENT\\nEXP_NO:3\\nVOIP_VERSION:VOIP--",
                 r" in 172\.20\.0\.0:10025 EXP_CFG_SAVE_EVENT_ACK\\n"]
        lines = p.lines()
        at = 0
        for pat in order:
            hit = [i for i in range(at, len(lines)) if re.search(pat, lines[i])]
            self.assertTrue(hit, "missing or out of order: %s\n%s" % (pat, "\n".join(lines)))
            at = hit[0] + 1
        self.assertEqual(1, len(p.find(r" msg LCMEntry 4613 \\x03\\0\\0\\0$")))
        # The module's screen bridge heard of the connection, and the screen showed it.
        self.assertIn("LCMEntry........\n", text())
        self.assertTrue(wait_for(lambda: "=====lcm rcv EXP_EVENT_CONNECT=====\n" in text(), 5))
        drawn = lambda: open(self.draw_log, "rb").read().decode("latin-1")
        self.assertTrue(wait_for(lambda: 'text "Connect to phone successfully!" rc=5,389,535,533 fmt=0x125 '
                                         'color=E60000' in drawn(), 5), drawn()[-2000:])
        # The page is drawn after the notice: wait for it as well.
        self.assertTrue(wait_for(lambda: 'text "Alice" ' in drawn(), 5), drawn()[-2000:])
        self.assertTrue(wait_for(lambda: 'text "1/2" rc=255,854,285,884 fmt=0x125 color=FAFAFA' in drawn(), 5),
                        drawn()[-2000:])
        self.assertEqual(1, len(p.find(r" msg FXSCallPro 4613 \\x03\\0\\0\\0$")))
        page = p.find(r" out .*EXP_CFG_SAVE_EVENT")[0]
        self.assertIn(r"<KEY_0>\nKeyNo:0\nDssType:2\nValue:2001\naid:1\nPickUpCode:*8\nLabel:Alice\n", page)
        self.assertIn(r"<PASS_WORD:***>\n<END>\0", page)
        self.assertNotIn("s3cret", "\n".join(p.lines()))
        # From the module's 10th second: keep-alives, answered; the next
        # datagram after the page text brought the version check.
        ka = r" in 172\.20\.0\.0:10025 SOCKET_DETECT_EVENT\\nEXP_IP:-1407975424\\nEXP_PORT:10025\\nEXP_NO:3\\nEXP_PAGE:0\\nEND\\n\\0$"
        self.assertTrue(p.wait(ka, 8))
        self.assertTrue(p.wait(r" out 172\.20\.0\.0:10025 SOCKET_DETECT_EVENT_ACK\\nEXP_NO:3\\n\\0$"))
        self.assertTrue(p.wait(r" in 172\.20\.0\.0:10025 CHECK_VERSION_EVENT\\nEXP_NO:3\\n\\0$"))
        # A stranger's page text changes nothing and gets no answer.
        p.cmd(r"sendfrom 172.20.0.9:10025 EXP_CFG_SAVE_EVENT\nEVENT_ID:{7}\nEXP_NO:3\n<END>\0")
        p.cmd(r"sendfrom 172.20.0.1:10030 EXP_CFG_SAVE_EVENT\nEVENT_ID:{8}\nEXP_NO:3\n<END>\0")
        time.sleep(0.5)
        self.assertEqual(2, len(p.find(r" out .*EVENT_ID:\{[78]\}")))
        self.assertFalse(p.find(r"EXP_CFG_SAVE_EVENT_ACK\\nEVENT_ID:\{[78]\}"))
        # Silence: the phone end gives the module up once after about 3 s.
        p.cmd("keepalive off")
        silent_from = len(p.find(ka))
        # Announcements so far (a loaded start can bring more than one).
        announced = len(p.find(notify))
        self.assertTrue(p.wait(r" msg LCMEntry 4612 \\x03\\0\\0\\0$", 8), "\n".join(p.lines()[-20:]))
        self.assertEqual(1, len(p.find(r" msg FXSCallPro 4612 \\x03\\0\\0\\0$")))
        # The module gives the link up at its 4th unanswered keep-alive, says
        # so, closes the downlink and announces again no sooner than 10 s later.
        self.assertTrue(wait_for(lambda: "=====lcm rcv EXP_EVENT_UNCONNECT=====\n" in text(), 10), text()[-2000:])
        self.assertTrue(wait_for(lambda: 'text "Can not connect to phone!" rc=5,389,535,533' in drawn(), 5))
        self.assertIn('text "Note: Pls ensure the phone pc port is set to ', drawn())
        self.assertTrue(wait_for(lambda: len(p.find(notify)) > announced, 20), "\n".join(p.lines()[-20:]))
        # Timed in the peer's transcript, not by when this test looks: the
        # module gives up in the turn of its last keep-alive.
        again = stamp(p.find(notify)[announced])
        lost = max(stamp(l) for l in p.find(ka) if stamp(l) < again)
        self.assertGreaterEqual(again - lost, 9.5)
        p.cmd("keepalive on")
        self.assertTrue(wait_for(lambda: text().count("=====lcm rcv EXP_EVENT_CONNECT=====\n") >= 2, 10))
        # Module key 5 (raw 0x44 for 100 ms): acknowledged, one datagram and nothing drawn.
        keyev = r" in 172\.20\.0\.0:10025 EXP_KEYEVENT"
        self.assertTrue(wait_for(lambda: 'text "Connect to phone successfully!"' in drawn().split("Can not connect")[-1], 5))
        time.sleep(1)
        drawn_before = drawn()
        with open(self.keys, "a") as f:
            f.write("44 100\n0 100\n")
        self.assertTrue(p.wait(keyev, 5), "\n".join(p.lines()[-20:]))
        time.sleep(1.5)
        self.assertEqual(1, len(p.find(keyev)), "\n".join(p.find("KEY")))
        self.assertNotIn("Can not connect", drawn()[len(drawn_before):])
        # Unacknowledged: sent at 0, 1, 2 and 3 s, and the link is given up at 4 s.
        p.cmd("keyack off")
        with open(self.keys, "a") as f:
            f.write("44 100\n0 100\n")
        self.assertTrue(wait_for(lambda: len(p.find(keyev)) >= 5, 8), "\n".join(p.lines()[-20:]))
        self.assertTrue(wait_for(lambda: text().count("=====lcm rcv EXP_EVENT_UNCONNECT=====\n") >= 2, 8))
        sent = [int(l.split()[0]) for l in p.find(keyev)[1:]]
        self.assertEqual(4, len(sent), sent)
        for a, b in zip(sent, sent[1:]):
            self.assertTrue(800 <= b - a <= 1300, sent)
        self.assertTrue(wait_for(lambda: drawn().count('text "Can not connect to phone!"') >= 2, 5))
        p.stop()
        wire = self.payloads()
        link = [(s, d, b) for s, d, b in wire if s.endswith(":10025") and d.endswith(":10025")]
        # The announcement and its answer travel on the groups; the handshake follows on the link port.
        announce = [(s, d, b) for s, d, b in wire if d == "224.0.2.1:10024"]
        self.assertEqual(announce[0], ("127.20.0.0:10024", "224.0.2.1:10024",
                                       b"EXP_NOTIFY\nVersion:v3.0\nFrom:<0xac140000> port:<10024>\n"
                                       b"To:<0xe0000201> port:<10024>\n\r\n"))
        want = [("127.20.0.0:10025", "127.20.0.1:10025", b"EXP_SYN_ACK\nEXP_NO:3\0"),
                ("127.20.0.1:10025", "127.20.0.0:10025", b"EXP_SYN_ACK_OK\nEXP_NO:3\0"),
                ("127.20.0.0:10025", "127.20.0.1:10025", b"CFG_GET_EVENT\nEXP_NO:3\n\0")]
        self.assertEqual(want, link[:3], link[:6])
        self.assertIn(b"SOCKET_DETECT_EVENT_ACK\nEXP_NO:3\n\0", [b for s, d, b in link])
        self.assertFalse([b for s, d, b in wire if d.startswith("127.20.0.9") or d.endswith(":10030")])


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--voip", required=True)
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--peer", required=True)
    ARGS, rest = parse(ap)
    return in_namespace(ARGS, rest, timeout=120, tools=("tshark",), multicast=True)


if __name__ == "__main__":
    sys.exit(main())
