#!/usr/bin/env python3
"""The program's web server from outside, in a network namespace of its own
(it listens on the fixed ports 8888 and 443): curl over HTTP and HTTPS, a taken
port, and a broken pipe during a slow upload."""

import argparse
import os
import selectors
import socket
import subprocess
import sys
import threading
import time
import unittest

from program import BOARD, Program, answers, curl, in_namespace, parse, thread_names, wait_for

ARGS = None
AUTH = "Authorization: Basic YWRtaW46dmVza28=\r\n"  # admin:vesko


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


def start(cert, cfg_text=None):
    """The stand-in daemon and voip, with a server certificate or without."""
    prog = Program(ARGS, "zvw", 60, dirs=["tmp", "host", "dev", "etc_ro/web"], files=BOARD, start=False,
                   cfg_text=cfg_text)
    try:
        if cert:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-subj", "/CN=127.0.0.1",
                            "-keyout", prog.path("etc_ro/privkeySrv.pem"),
                            "-out", prog.path("etc_ro/certSrv.pem")],
                           check=True, capture_output=True, timeout=60)
        prog.start()
    except BaseException:
        prog.stop()
        raise
    return prog


class SlowClients:
    """count connections from one address that each send a byte of a head now
    and then and connect again as soon as the server closes them, until
    stop() (or seconds pass)."""

    def __init__(self, port, count, source="127.0.0.2", seconds=20):
        self.port, self.count, self.source = port, count, source
        self.until = time.monotonic() + seconds
        self.done = threading.Event()
        self.connects = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def connect(self, sel):
        s = socket.socket()
        s.setblocking(False)
        s.bind((self.source, 0))
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        self.connects += 1
        sel.register(s, selectors.EVENT_READ, [0])

    def run(self):
        sel = selectors.DefaultSelector()
        for _ in range(self.count):
            self.connect(sel)
        head = b"GET /index.htm HTTP/1.1\r\nHost: x\r\n"
        while not self.done.is_set() and time.monotonic() < self.until:
            for key, _ in sel.select(0.05):
                try:
                    gone = key.fileobj.recv(4096) == b""
                except OSError:
                    gone = True
                if gone:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
                    self.connect(sel)
            for key in list(sel.get_map().values()):
                sent = key.data
                try:
                    sent[0] += key.fileobj.send(head[sent[0] % len(head):][:1])
                except OSError:
                    pass
        for key in list(sel.get_map().values()):
            key.fileobj.close()

    def stop(self):
        self.done.set()
        self.thread.join(30)


class WithCertificate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prog = start(cert=True)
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
        self.assertIn("WebServer", thread_names(self.prog.voip.pid))

    def test_one_address_slow_clients_leave_room_for_others(self):
        for port, url in [(8888, "http://127.0.0.1:8888/"), (443, "https://127.0.0.1/")]:
            slow = SlowClients(port, 300)
            try:
                self.assertTrue(wait_for(lambda: slow.connects >= 400, 15), slow.connects)  # they reconnect
                for _ in range(3):
                    got = curl("-k", "-u", "admin:vesko", "-o", "/dev/null", "-w", "%{http_code} %{time_total}", url)
                    code, took = got.split()
                    self.assertEqual(code, "302", url)
                    self.assertLess(float(took), 1.0, url)
            finally:
                slow.stop()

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


class HttpsOnlyWithoutCertificate(unittest.TestCase):
    def test_start_says_why_https_is_missing(self):
        prog = start(cert=False, cfg_text="Flag=1&P8725=3&end")
        try:
            self.assertTrue(wait_for(lambda: answers(8888), 20), prog.output())
            got = curl("-u", "admin:vesko", "http://127.0.0.1:8888/index.htm")
            self.assertIn("Location: https://127.0.0.1/index.htm\r\n", got)  # as it always was
            out = prog.output()
            self.assertEqual(out.count("WEBS: HTTPS could not start: "), 1, out[-2000:])
            self.assertIn("no usable certificate and key in /etc_ro/certSrv.pem and /etc_ro/privkeySrv.pem", out)
            self.assertIn("HTTPS-only mode", out)
        finally:
            prog.stop()


class PageActions(unittest.TestCase):
    def test_restart_page_and_configuration_download(self):
        prog = start(cert=False)
        try:
            with open(prog.path("etc_ro/web/rs.htm"), "w") as f:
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
        prog = start(cert=False)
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
    ARGS, rest = parse(ap)
    return in_namespace(ARGS, rest, timeout=150)


if __name__ == "__main__":
    sys.exit(main())
