#!/usr/bin/env python3
"""The module's fetches from the phone's web server: voip, tools/link-peer as
the phone and nginx (Basic login) on the phone's link address, all in a
network namespace of the test's own. The phone book after the page sync,
the photo scans of the upkeep, a notice's photo, refused names, and a slow
fetch during which the link stays up. Needs root; skips otherwise."""
import argparse
import os
import re
import subprocess
import sys
import time
import unittest

from program import Program, in_namespace, parse, read, wait_for

ARGS = None
PHONE = "127.20.0.1"  # 172.20.0.1 as the host profile carries it


BOOK = ("<PhoneBook>\n"
        + "".join('<contact name="c%d" number="%d" photoSelect="Config:p%d.png"/>\n' % (i, 100 + i, i)
                  for i in range(3))
        + '<contact name="gone" number="200" photoSelect="Config:missing.png"/>\n'
        + "</PhoneBook>\n")


def end(p):
    """SIGTERM first: nginx's master ends its workers then (SIGKILL left them running)."""
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
    p.wait(5)


class LinkFetchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prog = Program(ARGS, "zvf", 90, dirs=("tmp", "host", "dev"), daemon_log="d.log",
                           files={"dev/expand": ""}, start=False)
        # Class cleanups, not tearDownClass: they run when a later step of
        # the setup fails too, and nothing started is left running.
        cls.addClassCleanup(cls.prog.stop)
        cls.dir, cls.root = cls.prog.dir, cls.prog.root
        # The phone's web root.
        www = os.path.join(cls.dir, "www")
        os.makedirs(os.path.join(www, "LocalFile", "zvcfg"))
        os.makedirs(os.path.join(www, "LocalFile", "zvfs", "photo"))
        with open(os.path.join(www, "LocalFile", "zvcfg", "phonebook.xml"), "w") as f:
            f.write(BOOK)
        for i in range(3):
            with open(os.path.join(www, "LocalFile", "zvfs", "photo", "p%d.png" % i), "wb") as f:
                f.write(b"PNG%d" % i * 50)
        with open(os.path.join(www, "LocalFile", "zvfs", "photo", "b.png"), "wb") as f:
            f.write(b"B" * 1000)
        with open(os.path.join(www, "LocalFile", "zvfs", "photo", "slow.png"), "wb") as f:
            f.write(os.urandom(200000))
        with open(os.path.join(cls.dir, "users"), "w") as f:
            f.write("admin:{PLAIN}s3cret\n")
        cls.access = os.path.join(cls.dir, "access.log")
        conf = os.path.join(cls.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""daemon off;
user root;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log;
events { worker_connections 32; }
http {
  log_format fetch '$remote_user "$request" $status';
  access_log %(d)s/access.log fetch;
  client_body_temp_path %(d)s/tmp; proxy_temp_path %(d)s/tmp; fastcgi_temp_path %(d)s/tmp;
  uwsgi_temp_path %(d)s/tmp; scgi_temp_path %(d)s/tmp;
  server {
    listen %(ip)s:80;
    root %(d)s/www;
    auth_basic "phone";
    auth_basic_user_file %(d)s/users;
    location = /LocalFile/zvfs/photo/slow.png { limit_rate 20k; }
  }
}
""" % {"d": cls.dir, "ip": PHONE})
        cls.nginx = subprocess.Popen(["nginx", "-c", conf, "-p", cls.dir], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(end, cls.nginx)
        cls.prog.start()
        cls.voip_out = cls.prog.out_path
        pages = os.path.join(cls.dir, "pages.txt")
        with open(pages, "w") as f:
            f.write("0\t0\t0\t2\t1\t2001\t\tAlice\n")
        cls.peer_out = os.path.join(cls.dir, "peer.out")
        cls.peer_file = open(cls.peer_out, "wb")
        cls.addClassCleanup(cls.peer_file.close)
        cls.peer = subprocess.Popen([ARGS.peer, "--module-no", "3", "--pages", pages, "--user", "admin",
                                     "--pass", "s3cret", "--timeout", "80"], stdin=subprocess.PIPE,
                                    stdout=cls.peer_file, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(end, cls.peer)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.cmd("quit")
        except (BrokenPipeError, ValueError):
            pass

    @classmethod
    def cmd(cls, line):
        cls.peer.stdin.write((line + "\n").encode())
        cls.peer.stdin.flush()

    def requests(self):
        return read(self.access).decode("latin-1").splitlines()

    def local(self, name):
        return read(os.path.join(self.root, "tmp", "LocalPhoto", name))

    def peer_lines(self):
        return read(self.peer_out).decode("latin-1").splitlines()

    STATUSES = (("status line 144 1 1", r" in 172\.20\.0\.0:10025 EXP_LINE_STATUS_ACK\\nEVENT_ID:"),
                ("status blf 0 3 0 255", r" in 172\.20\.0\.0:10025 EXP_BLF_STATUS_ACK\\nEVENT_ID:"),
                ("status screensaver 1", r" in 172\.20\.0\.0:10025 EXP_SCREENSAVER_ACK\\nEVENT_ID:"),
                ("status register 1 0", r" in 172\.20\.0\.0:10025 VOICEMAIL_GET_EVENT\\nEXP_NO:3"))

    def send_statuses(self):
        for line, answer in self.STATUSES:
            seen = len([l for l in self.peer_lines() if re.search(answer, l)])
            self.cmd(line)
            self.assertTrue(wait_for(lambda: len([l for l in self.peer_lines() if re.search(answer, l)]) > seen, 5),
                            line + "\n" + "\n".join(l for l in self.peer_lines() if "error" in l or " msg " in l))

    def test_fetches_from_the_phones_web_server(self):
        # Status messages from the peer's commands reach the module, which answers them:
        # right after the handshake, and again once the keep-alives run.
        self.assertTrue(wait_for(lambda: [l for l in self.peer_lines() if " msg LCMEntry 4613 " in l], 20))
        self.send_statuses()
        self.assertTrue([l for l in self.peer_lines()
                         if " out 172.20.0.0:10025 EXP_LINE_STATUS\\nEVENT_ID:" in l
                         and "EXP_NO:3\\nEXP_PAGE:0\\nEXP_KEYNO:0\\nLINE_STATUS:1\\nLINE_AID:1\\n" in l])
        book_line = 'admin "GET //LocalFile/zvcfg/phonebook.xml HTTP/1.1" 200'
        self.assertTrue(wait_for(lambda: book_line in self.requests(), 30),
                        "\n".join(self.requests()) + read(self.voip_out).decode("latin-1")[-1500:])
        self.assertTrue(wait_for(lambda: self.local("phonebook.xml") == BOOK.encode(), 5))
        # A notice's photo; names that would leave the folder or break the request fetch nothing.
        for name in ("b.png", "../x", "a b", "a\\r\\nX: y"):
            self.cmd("send NOFIGY_GET_LOCAL_INFO\\nHEAD_PHOTO_NAME:%s\\0" % name)
        self.assertTrue(wait_for(lambda: self.local("b.png") == b"B" * 1000, 10))
        time.sleep(1)
        for bad in ("/x ", "a b", "X: y"):
            self.assertFalse([r for r in self.requests() if bad in r], self.requests())
        # The upkeep's four scans from its 5th second: each photo fetched once,
        # the missing one asked for at each scan, never more.
        self.assertTrue(wait_for(lambda: all(self.local("p%d.png" % i) for i in range(3)), 30), self.requests())
        self.assertTrue(wait_for(lambda: len([r for r in self.requests() if "missing.png" in r]) >= 4, 30),
                        self.requests())
        time.sleep(3)
        self.assertEqual(4, len([r for r in self.requests() if "missing.png" in r]), self.requests())
        for i in range(3):
            self.assertEqual(1, len([r for r in self.requests() if "p%d.png" % i in r]))
            self.assertEqual(self.local("p%d.png" % i), b"PNG%d" % i * 50)
        # A fetch stalled for 10 s: the keep-alives are answered meanwhile and the link stays up.
        ka = re.compile(r" out 172\.20\.0\.0:10025 SOCKET_DETECT_EVENT_ACK")
        before = len([l for l in self.peer_lines() if ka.search(l)])
        started = time.monotonic()
        self.cmd("send NOFIGY_GET_LOCAL_INFO\\nHEAD_PHOTO_NAME:slow.png\\0")
        self.assertTrue(wait_for(lambda: len(self.local("slow.png")) == 200000, 25))
        self.assertGreater(time.monotonic() - started, 8)
        during = len([l for l in self.peer_lines() if ka.search(l)]) - before
        self.assertGreaterEqual(during, 3, "\n".join(self.peer_lines()[-30:]))
        # Long after the handshake the phone end still knows the module.
        self.send_statuses()
        out = read(self.voip_out).decode("latin-1")
        self.assertEqual(1, out.count("=====lcm rcv EXP_EVENT_CONNECT=====\n"))
        self.assertNotIn("EXP_EVENT_UNCONNECT", out)
        self.assertNotIn("s3cret", out)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--voip", required=True)
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--peer", required=True)
    ARGS, rest = parse(ap)
    return in_namespace(ARGS, rest, timeout=150, tools=("nginx",), multicast=True)


if __name__ == "__main__":
    sys.exit(main())
