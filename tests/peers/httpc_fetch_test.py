#!/usr/bin/env python3
"""The HTTP client and the update check from tools/fetch, in a network
namespace of the test's own: against a scripted server that records the
request head, and against python3's http.server serving the update files
beside the stand-in system daemon."""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

import netns
from netns import listening, tool_output, wait_for

ARGS = None
ROWS = ["MLO.bin", "u-boot.bin", "img_expand.bin", "expand_msg", "expand_voip", "exp_res.tar", "phonebook.xml"]


def mkimage(path, name, version="1.0.3.0", size=4096):
    subprocess.run([ARGS.mkimage, "--version", version, "--name", name, "--bytes", str(size), path], check=True,
                   timeout=30)


class Scripted:
    """One answer per connection; keeps each request head."""

    def __init__(self, answers):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(10)
        self.port = self.sock.getsockname()[1]
        self.answers = list(answers)
        self.heads = []
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        for a in self.answers:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            with c:
                c.settimeout(5)
                data = b""
                while b"\r\n\r\n" not in data:
                    part = c.recv(4096)
                    if not part:
                        break
                    data += part
                self.heads.append(data)
                c.sendall(a)

    def close(self):
        self.t.join(10)
        self.sock.close()


class FetchTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zvf")
        self.root = netns.device_root(self.dir, ("tmp", "host", "dev", "zvfs", "zvcfg"), mac="00:11:22:33:44:55")
        self.procs = []

    def tearDown(self):
        netns.stop(self.procs, timeout=5, first=signal.SIGKILL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def fetch(self, *args, timeout=60):
        return tool_output(self, [ARGS.fetch] + list(args), self.dir, timeout)

    def test_request_head_and_refused_images(self):
        img = os.path.join(self.dir, "img")
        answers = []
        for name, version in (("img_743.bin", "1.0.3.0"), ("img_744.bin", "1.0.3.0"), ("img_743.bin", "1.0.2.200")):
            mkimage(img, name, version, 2048)
            body = open(img, "rb").read()
            answers.append(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        srv = Scripted(answers)
        try:
            out_file = os.path.join(self.dir, "out.bin")
            out = self.fetch("http", "127.0.0.1", str(srv.port), "extra/MLO.bin", out_file)
            self.assertTrue(out.endswith("result 2048\n"), out)
            self.assertEqual(open(out_file, "rb").read(), answers[0].split(b"\r\n\r\n", 1)[1])
            out = self.fetch("--type", "2", "--name", "img_743.bin", "http", "127.0.0.1", str(srv.port), "a", out_file)
            self.assertIn("HTTPC Got img_744.bin wrong, will be img_743.bin\n", out)
            self.assertTrue(out.endswith("result -1\n"), out)
            out = self.fetch("--type", "2", "--name", "img_743.bin", "http", "127.0.0.1", str(srv.port), "a", out_file)
            self.assertIn("CompareImgFileHeader: CANNOT DownGrade Img to 1.0.2.xx\n", out)
            self.assertTrue(out.endswith("result -1\n"), out)
        finally:
            srv.close()
        head = srv.heads[0].decode("latin-1")
        self.assertEqual(head,
                         "GET /extra/MLO.bin HTTP/1.1\r\n"
                         "Host: 127.0.0.1\r\n"
                         "User-Agent: Corvane VY743 0.0.0.1 00:11:22:33:44:55\r\n"
                         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                         "Accept-Language: zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3\r\n"
                         "Accept-Encoding: identity\r\n"
                         "Connection: Keep-Alive\r\n"
                         "\r\n")

    def test_update_check_against_http_server(self):
        web = os.path.join(self.dir, "web")
        extra = os.path.join(web, "extra")
        os.makedirs(extra)
        for i, name in enumerate(ROWS[:5]):
            mkimage(os.path.join(extra, name), name, "1.0.3.%d" % i, 4096 + 512 * i)
        with open(os.path.join(extra, "exp_res.tar"), "wb") as f:
            f.write(b"t" * 3000)
        with open(os.path.join(extra, "phonebook.xml"), "wb") as f:
            f.write(b"<phonebook/>")
        web_log = open(os.path.join(self.dir, "web.log"), "wb")
        httpd = subprocess.Popen([sys.executable, "-m", "http.server", "80", "--bind", "127.0.0.1",
                                  "--directory", web], stdout=web_log, stderr=subprocess.STDOUT)
        self.procs.append(httpd)
        daemon_log = os.path.join(self.dir, "daemon.log")
        daemon = subprocess.Popen([ARGS.daemon, "--root", self.root, "--log", daemon_log, "--max-seconds", "100"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(daemon)
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.root, "tmp", "deamon")), 5))
        self.assertTrue(wait_for(lambda: listening(80), 10), "http.server does not listen")

        out = self.fetch("update", "127.0.0.1", "80", "extra", timeout=90)
        self.assertIn("NEED_REBOOT 2\n", out)
        self.assertTrue(out.endswith("result 0\n"), out[-2000:])
        web_log.flush()
        gets = [l.split('"GET /')[1].split(" ")[0] for l in open(os.path.join(self.dir, "web.log"), "rb").read()
                .decode("latin-1").splitlines() if '"GET /' in l]
        self.assertEqual(gets, ["extra/" + r for r in ROWS])
        log = open(daemon_log, "rb").read().decode("latin-1")
        for src, dst in (("/tmp/startmsg_t", "/zvfs/startmsg_t"), ("/tmp/voip_t", "/zvfs/voip_t"),
                         ("/tmp/head_msg", "/zvfs/head_msg"), ("/tmp/head_voip", "/zvfs/head_voip")):
            self.assertIn("Send to Server:3050 arg:cp %s %s &  " % (src, dst), log)
        self.assertEqual(open(os.path.join(self.root, "zvfs", "voip_t"), "rb").read(),
                         open(os.path.join(extra, "expand_voip"), "rb").read()[512:])

        # The same files again: nothing new, nothing copied, no reboot.
        copies = log.count("arg:cp ")
        out = self.fetch("update", "127.0.0.1", "80", "extra", timeout=90)
        self.assertIn("HTTPC expand_voip is the same as old, need not upgrade\n", out)
        self.assertNotIn("NEED_REBOOT", out)
        self.assertEqual(open(daemon_log, "rb").read().decode("latin-1").count("arg:cp "), copies)
        httpd.terminate()
        httpd.wait(10)
        web_log.close()


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--fetch", required=True)
    ap.add_argument("--mkimage", required=True)
    ap.add_argument("--daemon", required=True)
    ARGS = netns.parse(ap)
    return netns.main(ARGS, timeout=240)


if __name__ == "__main__":
    sys.exit(main())
