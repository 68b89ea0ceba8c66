#!/usr/bin/env python3
"""The program's web server from outside, in a network namespace of its own
(it listens on the fixed ports 8888 and 443): curl over HTTP and HTTPS, a taken
port, and a broken pipe during a slow upload."""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
SKIP = 77
AUTH = "Authorization: Basic YWRtaW46dmVza28=\r\n"  # admin:vesko


def wait_for(pred, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            return s.recv(64).startswith(b"HTTP/")
    except OSError:
        return False


def listens(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def tcp_queues(local, remote):
    """The (send, receive) queue lengths of the loopback TCP socket local -> remote."""
    def name(addr):
        return "%08X:%04X" % (int.from_bytes(socket.inet_aton(addr[0]), "little"), addr[1])
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] == name(local) and fields[2] == name(remote):
                tx, rx = fields[4].split(":")
                return int(tx, 16), int(rx, 16)
    return None


def server_took_all(sock):
    """The server's end has acknowledged and read every byte sent on sock."""
    mine, theirs = sock.getsockname(), sock.getpeername()
    sent, taken = tcp_queues(mine, theirs), tcp_queues(theirs, mine)
    return sent is not None and sent[0] == 0 and taken is not None and taken[1] == 0


def curl(*args):
    r = subprocess.run(["curl", "-s", "-i", "--max-time", "10"] + list(args), capture_output=True, timeout=20)
    return r.stdout.decode("latin-1")


class Program:
    """The stand-in daemon and voip in a fresh device root."""

    def __init__(self, cert):
        self.dir = tempfile.mkdtemp(prefix="zvw")
        self.root = os.path.join(self.dir, "devroot")
        for d in ["tmp", "host", "dev", "etc_ro/web"]:
            os.makedirs(os.path.join(self.root, d))
        with open(os.path.join(self.root, "host/mac"), "w") as f:
            f.write("00:11:22:33:44:55\n")
        with open(os.path.join(self.root, "dev/pcm0"), "w") as f:
            f.write("nochip\n")
        open(os.path.join(self.root, "dev/expand"), "w").close()
        if cert:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-subj", "/CN=127.0.0.1",
                            "-keyout", os.path.join(self.root, "etc_ro/privkeySrv.pem"),
                            "-out", os.path.join(self.root, "etc_ro/certSrv.pem")],
                           check=True, capture_output=True, timeout=60)
        self.out_path = os.path.join(self.dir, "voip.out")
        self.daemon = subprocess.Popen(
            [ARGS.daemon, "--root", self.root, "--log", os.path.join(self.dir, "daemon.log"),
             "--max-seconds", "60"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.out = open(self.out_path, "wb")
        self.voip = None
        if not wait_for(lambda: os.path.exists(os.path.join(self.root, "tmp", "deamon")), 5):
            self.stop()
            raise RuntimeError("stand-in daemon does not listen")
        self.voip = subprocess.Popen([ARGS.voip], cwd=self.dir, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT)

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("latin-1")

    def thread_names(self):
        names = []
        task_dir = "/proc/%d/task" % self.voip.pid
        for tid in os.listdir(task_dir):
            try:
                with open(os.path.join(task_dir, tid, "comm")) as f:
                    names.append(f.read().strip())
            except OSError:
                pass
        return names

    def stop(self):
        for p in [self.voip, self.daemon]:
            if p is not None and p.poll() is None:
                p.kill()
                p.wait(timeout=10)
        self.out.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class WithCertificate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prog = Program(cert=True)
        if not wait_for(lambda: answers(8888) and listens(443), 20):
            cls.prog.stop()
            raise RuntimeError("no web server on 8888 and 443")

    @classmethod
    def tearDownClass(cls):
        cls.prog.stop()

    def test_http_and_https_ask_for_the_login(self):
        for args in [["http://127.0.0.1:8888/index.htm"], ["-k", "https://127.0.0.1/index.htm"]]:
            got = curl(*args)
            self.assertTrue(got.startswith("HTTP/1.1 401 "), got)
            self.assertIn('WWW-Authenticate: Basic realm="IP Phone"\r\n', got)
            self.assertIn("Access to this document requires a User ID", got)
        got = curl("-k", "-u", "admin:vesko", "https://127.0.0.1/")
        self.assertIn("Location: https://127.0.0.1/index.htm\r\n", got)
        self.assertIn("WebServer", self.prog.thread_names())

    def test_broken_pipe_ends_a_slow_upload_and_keeps_a_head(self):
        upload = socket.create_connection(("127.0.0.1", 8888), timeout=5)
        head = socket.create_connection(("127.0.0.1", 8888), timeout=5)
        upload.sendall(("POST /upgrade_upload HTTP/1.1\r\nHost: x\r\n" + AUTH +
                        "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n\r\n--b\r\n")
                       .encode())
        head.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n")
        # The signal must find the upload in its body and the other one in its head.
        self.assertTrue(wait_for(lambda: "Alloc ImgBuf\n" in self.prog.output() and
                                 server_took_all(upload) and server_took_all(head), 10), self.prog.output()[-3000:])
        os.kill(self.prog.voip.pid, 13)
        # The handler sets the flag first.
        self.assertTrue(wait_for(lambda: "WEBS: ###### SIGPIPE\n" in self.prog.output(), 10))
        upload.sendall(b"abc")  # a turn with socket events runs the recovery
        upload.settimeout(5)
        try:
            end = upload.recv(100)
        except socket.timeout:
            end = None
        self.assertEqual(end, b"", self.prog.output()[-3000:])  # closed without an answer
        head.sendall((AUTH + "\r\n").encode())
        self.assertTrue(head.recv(100).startswith(b"HTTP/1.0 302 "))
        out = self.prog.output()
        self.assertIn("WEBS: ###### SIGPIPE\n", out)
        self.assertIn("WEBS: ================= WEBS_POST_CLEN\n", out)
        self.assertIn("WEBS: ================= WEBS_HEADER\n", out)
        self.assertTrue(answers(8888))
        upload.close()
        head.close()


class PageActions(unittest.TestCase):
    def test_restart_page_and_configuration_download(self):
        prog = Program(cert=False)
        try:
            with open(os.path.join(prog.root, "etc_ro/web/rs.htm"), "w") as f:
                f.write("restarting\n")
            self.assertTrue(wait_for(lambda: answers(8888), 20), prog.output())
            got = curl("-u", "admin:vesko", "http://127.0.0.1:8888/download_bin_cfg")
            self.assertIn('Content-Disposition: attachment; filename="cfg.bin"\r\n', got)
            self.assertIn("\r\n\r\nFlag=", got)
            got = curl("-u", "admin:vesko", "http://127.0.0.1:8888/rs.htm")
            self.assertTrue(got.endswith("\r\n\r\nrestarting\n"), got)
            log = os.path.join(prog.dir, "daemon.log")
            self.assertTrue(wait_for(lambda: "Send to Server:2000" in open(log).read(), 5), open(log).read())
        finally:
            prog.stop()


class PortTakenWithoutCertificate(unittest.TestCase):
    def test_next_port_answers_and_http_works(self):
        taken = socket.socket()
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        taken.bind(("127.0.0.1", 8888))
        taken.listen(1)
        prog = Program(cert=False)
        try:
            self.assertTrue(wait_for(lambda: answers(8889), 20), prog.output())
            got = curl("-u", "admin:vesko", "http://127.0.0.1:8889/")
            self.assertTrue(got.startswith("HTTP/1.0 302 "), got)
            self.assertIn("Location: http://127.0.0.1:8889/index.htm\r\n", got)
            self.assertFalse(listens(443))
        finally:
            prog.stop()
            taken.close()


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--voip", required=True)
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--inside", action="store_true")
    ARGS, rest = ap.parse_known_args()
    if not ARGS.inside:
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("skipped: needs root for a network namespace")
            return SKIP
        return subprocess.call(["unshare", "--net", sys.executable] + sys.argv + ["--inside"], timeout=150)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    r = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    return 0 if r.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
