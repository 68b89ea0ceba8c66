#!/usr/bin/env python3
"""The web server as an attacker meets it, in a network namespace of its own
(it listens on the fixed port 8888): bodies on GET and HEAD, requests that say
they come from another site, password guessing, the end-user login reaching
for the administrator's, uploads that apply nothing, odd heads and
Expect: 100-continue."""

import argparse
import base64
import os
import random
import shutil
import socket
import sys
import unittest

import program
from program import BOARD, Program, answers, in_namespace, parse, wait_for

ARGS = None
BASE = "http://127.0.0.1:8888"
ADMIN = "admin:vesko"
USER = "user:5820"  # the end user's factory login


def curl(*args):
    return program.curl(*args)


def status(text):
    # A 100 Continue comes before the answer itself.
    while text.startswith("HTTP/1.1 100"):
        text = text.split("\r\n\r\n", 1)[1]
    return int(text.split(" ", 2)[1]) if text.startswith("HTTP/") else 0


def raw(data, timeout=5, source="127.0.0.1"):
    with socket.socket() as s:
        s.bind((source, 0))
        s.settimeout(timeout)
        s.connect(("127.0.0.1", 8888))
        s.sendall(data)
        got = b""
        try:
            while True:
                part = s.recv(65536)
                if not part:
                    break
                got += part
        except socket.timeout:
            pass
        return got.decode("latin-1")


class Device(Program):
    def __init__(self):
        super().__init__(ARGS, "zvg", 200, dirs=["tmp", "host", "dev", "etc_ro"], files=BOARD, start=False)
        try:
            shutil.copytree(ARGS.web, self.path("etc_ro/web"))
            self.start()
        except BaseException:
            self.stop()
            raise

    def stored(self):
        return program.text(self.path("tmp/cfg.bin"))


class Guard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prog = Device()
        if not wait_for(lambda: answers(8888), 20):
            out = cls.prog.output()
            cls.prog.stop()
            raise RuntimeError("no web server on 8888\n" + out[-2000:])

    @classmethod
    def tearDownClass(cls):
        cls.prog.stop()

    def post(self, path, body, *more, login=ADMIN):
        return curl("-u", login, *more, "--data-binary", body, BASE + path)

    def saved(self, text):
        """The stored configuration holds text, within a bounded wait."""
        return wait_for(lambda: text in self.prog.stored(), 5)

    def test_body_on_get_and_head_is_dropped(self):
        for method in ["GET", "HEAD"]:
            body = b"P3=via" + method.encode()
            got = raw(b"%s /index.htm HTTP/1.0\r\nAuthorization: Basic YWRtaW46dmVza28=\r\n"
                      b"Content-Length: %d\r\n\r\n%s" % (method.encode(), len(body), body))
            self.assertEqual(status(got), 200, got[:300])
            self.assertFalse(self.saved("&%s&" % body.decode()), method)
        self.assertEqual(status(self.post("/save_account.htm", "P3=viaPOST")), 200)
        self.assertTrue(self.saved("&P3=viaPOST&"))

    def test_requests_from_another_site_change_nothing(self):
        cases = [  # path, body or None for a GET, header
            ("/save_account.htm", "P3=origin", "Origin: http://attacker.example"),
            ("/save_account.htm", "P3=port", "Origin: http://127.0.0.1:8080"),
            ("/save_account.htm", "P3=null", "Origin: null"),
            ("/save_account.htm", "P3=referer", "Referer: http://attacker.example/page.htm"),
            ("/save_account.htm", "P3=fetch", "Sec-Fetch-Site: cross-site"),
            ("/save_account.htm", "P3=sibling", "Sec-Fetch-Site: same-site"),
            ("/reboot_phone.htm", None, "Sec-Fetch-Site: cross-site"),
            ("/rsf.htm", None, "Referer: http://attacker.example/"),
            ("/rs.htm", None, "Origin: http://attacker.example"),
            ("/zv_web/cgi_command=setSecurityPassword(admin,vesko,owned)", None, "Sec-Fetch-Site: cross-site"),
            ("/Phone_ActionURL&Command=2", None, "Sec-Fetch-Site: cross-site"),
            ("/logout.htm", None, "Sec-Fetch-Site: cross-site"),
        ]
        before = self.prog.output().count("Need reboot type")
        for path, body, header in cases:
            args = ["-u", ADMIN, "-H", header]
            if body is not None:
                args += ["--data-binary", body]
            got = curl(*args, BASE + path)
            self.assertEqual(status(got), 403, path + " " + header + "\n" + got[:300])
            if body is not None:
                self.assertNotIn("&" + body + "&", self.prog.stored(), header)
        out = self.prog.output()
        self.assertEqual(out.count("Need reboot type"), before, out[-2000:])
        self.assertEqual(out.count("WEBS: refused a request from another site"), len(cases))
        self.assertEqual(status(curl("-u", "admin:vesko", BASE + "/index.htm")), 200)  # the password stands
        # The device's own pages, a plain page fetched from anywhere, and tools that say nothing.
        for header, body in [("Origin: http://127.0.0.1:8888", "P3=own"), ("Sec-Fetch-Site: same-origin", "P3=fetchown"),
                             ("Referer: http://127.0.0.1:8888/account.htm", "P3=refown"), ("X-None: 1", "P3=tool")]:
            got = self.post("/save_account.htm", body, "-H", header)
            self.assertEqual(status(got), 200, header + "\n" + got[:300])
            self.assertTrue(self.saved("&" + body + "&"), header)
        got = curl("-u", ADMIN, "-H", "Sec-Fetch-Site: cross-site", BASE + "/index.htm")
        self.assertEqual(status(got), 200)

    def test_password_guessing_locks_the_address_out(self):
        source = "127.0.0.3"
        for i in range(5):
            got = curl("--interface", source, "-u", "admin:guess%d" % i, BASE + "/index.htm")
            self.assertEqual(status(got), 401)
        out = self.prog.output()
        self.assertIn("WEBS: failed login from 127.0.0.3 as user admin\n", out)
        self.assertEqual(out.count("WEBS: failed login from 127.0.0.3 as user admin\n"), 5)
        self.assertIn("failed logins from 127.0.0.3 within 60 s", out)
        # Locked: even the right password is refused without a check; other addresses go on.
        got = curl("--interface", source, "-u", ADMIN, BASE + "/index.htm")
        self.assertEqual(status(got), 401, got[:300])
        self.assertIn("Too many failed logins", got)
        got = curl("--interface", "127.0.0.4", "-u", ADMIN, BASE + "/index.htm")
        self.assertEqual(status(got), 200)
        # A line break in the name stays on its line.
        token = base64.b64encode(b"a\nWEBS: fake:x").decode()
        curl("--interface", "127.0.0.5", "-H", "Authorization: Basic " + token, BASE + "/index.htm")
        self.assertIn("WEBS: failed login from 127.0.0.5 as user a\\x0aWEBS", self.prog.output())

    def test_end_user_cannot_take_the_administrator_login(self):
        for path in ["/download_bin_cfg", "/download_xml_cfg",
                     "/zv_web/cgi_command=setSecurityPassword(admin,vesko,taken)"]:
            got = curl("-u", USER, BASE + path)
            self.assertEqual(status(got), 403, path + "\n" + got[:300])
            self.assertNotIn("P2=", got)
        for path, body in [("/save_security.htm", "P2=taken&P8682=user"),
                           ("/save_account.htm", "P02=taken")]:  # key 2 as the reader takes it
            got = self.post(path, body, login=USER)
            self.assertEqual(status(got), 403, path + "\n" + got[:300])
        got = self.upload("/ZVCFG_BIN", b"Flag=1&P2=taken&P3=byuser&end", "cfg.bin", login=USER)
        self.assertEqual(status(got), 403, got[:300])
        self.assertNotIn("P2=taken", self.prog.stored())
        self.assertNotIn("P3=byuser", self.prog.stored())
        self.assertIn("WEBS: user user from 127.0.0.1 may not change the administrator password", self.prog.output())
        self.assertEqual(status(curl("-u", ADMIN, BASE + "/index.htm")), 200)
        # The end user goes on using the pages and its own password.
        self.assertEqual(status(self.post("/save_phone.htm", "P8951=byuser", login=USER)), 200)
        got = curl("-u", USER, BASE + "/zv_web/cgi_command=setSecurityPassword(user,5820,5820)")
        self.assertTrue(got.endswith("ok"), got[-200:])
        # The administrator may do both.
        got = curl("-u", ADMIN, BASE + "/download_bin_cfg")
        self.assertEqual(status(got), 200)
        self.assertIn("P2=vesko", got)

    def upload(self, path, data, name, login=ADMIN):
        where = os.path.join(self.prog.dir, name)
        with open(where, "wb") as f:
            f.write(data)
        return curl("-u", login, "-F", "file=@%s;filename=%s" % (where, name), BASE + path)

    def test_upload_answers_say_what_happened(self):
        before = self.prog.output().count("Need reboot type")
        noise = random.Random(58).randbytes(4096).replace(b"P", b"p")
        for data in [noise, b"no setting in this text\n" * 200]:
            got = self.upload("/ZVCFG_BIN", data, "cfg.bin")
            self.assertEqual(status(got), 400, got[:300])
        self.assertEqual(self.prog.output().count("Need reboot type"), before)
        # The device's own backup from before a password change, one setting changed.
        backup = curl("-u", ADMIN, BASE + "/download_bin_cfg").split("\r\n\r\n", 1)[1]
        self.assertIn("&P3=", backup)
        backup = backup.replace("&P3=", "&P3=uploaded", 1).replace("&P2=vesko&", "&P2=before&")
        got = self.upload("/ZVCFG_BIN", backup.encode("latin-1"), "cfg.bin")
        self.assertEqual(status(got), 200, got[:300])
        self.assertIn("Rebooting", got)
        self.assertTrue(self.saved("&P3=uploaded"))
        self.assertTrue(wait_for(lambda: self.prog.output().count("Need reboot type") == before + 1, 5))
        got = curl("-u", "admin:before", BASE + "/zv_web/cgi_command=setSecurityPassword(admin,before,vesko)")
        self.assertTrue(got.endswith("ok"), got[-300:])
        got = self.upload("/ZVCA", b"c" * 511, "ca.pem")
        self.assertEqual(status(got), 400, got[:300])
        self.assertIn("Illegal, Import Fail", got)

    def test_odd_heads_and_expect_continue(self):
        got = raw(b"POST /save_phone.htm HTTP/1.1\r\nHost: 127.0.0.1:8888\r\nTransfer-Encoding : chunked\r\n"
                  b"Authorization: Basic YWRtaW46dmVza28=\r\n\r\n3\r\nP3=\r\n0\r\n\r\n")
        self.assertTrue(got.startswith("HTTP/1.1 400 "), got[:300])
        # The 100 comes before a byte of the body is sent.
        with socket.create_connection(("127.0.0.1", 8888), timeout=5) as s:
            body = b"P8951=continued"
            s.sendall(b"POST /save_phone.htm HTTP/1.1\r\nHost: 127.0.0.1:8888\r\nExpect: 100-continue\r\n"
                      b"Authorization: Basic YWRtaW46dmVza28=\r\nContent-Length: %d\r\n\r\n" % len(body))
            first = s.recv(100)
            self.assertEqual(first, b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(body)
            rest = s.recv(100)
            self.assertTrue(rest.startswith(b"HTTP/1.0 200 "), rest)
        self.assertTrue(self.saved("&P8951=continued&"))
        # A body refused at its head gets no 100.
        got = raw(b"POST /save_phone.htm HTTP/1.1\r\nHost: 127.0.0.1:8888\r\nExpect: 100-continue\r\n"
                  b"Content-Length: 5\r\n\r\n", timeout=2)
        self.assertTrue(got.startswith("HTTP/1.1 401 "), got[:200])

    def test_login_asked_on_the_same_connection(self):
        # The browser asks again with its login on the connection the 401 came on.
        with socket.create_connection(("127.0.0.1", 8888), timeout=5) as s:
            s.sendall(b"GET /index.htm HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n\r\n")
            got = b""
            while b"</html>" not in got:
                part = s.recv(4096)
                self.assertTrue(part, got)
                got += part
            self.assertTrue(got.startswith(b"HTTP/1.1 401 "), got)
            self.assertIn(b"Content-Length: ", got)
            s.sendall(b"GET /index.htm HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n"
                      b"Authorization: Basic YWRtaW46dmVza28=\r\n\r\n")
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.0 200 OK"))

    def test_contact_photo_and_unbounded_bodies(self):
        with open(self.prog.path("etc_ro/privkeySrv.pem"), "w") as f:
            f.write("-----BEGIN PRIVATE KEY-----\nsecret\n")
        for path in ["/zvcfg/photo/../../etc_ro/privkeySrv.pem", "/zvcfg/photo/%2e%2e/%2e%2e/etc_ro/privkeySrv.pem"]:
            got = raw(b"GET %s HTTP/1.0\r\nAuthorization: Basic YWRtaW46dmVza28=\r\n\r\n" % path.encode())
            self.assertNotIn("PRIVATE KEY", got, path)
            self.assertEqual(status(got), 404, path + "\n" + got[:200])
        # An HTTP/1.0 body without a length ends with the connection, within the form bound.
        with socket.create_connection(("127.0.0.1", 8888), timeout=10) as s:
            s.sendall(b"POST /save_phone.htm HTTP/1.0\r\nAuthorization: Basic YWRtaW46dmVza28=\r\n\r\n")
            line = b"P8951=" + b"a" * 990 + b"\n"
            got = b""
            try:
                for _ in range(80):
                    s.sendall(line)
                s.shutdown(socket.SHUT_WR)
                got = s.recv(200)
            except OSError:
                pass
            self.assertTrue(got.startswith(b"HTTP/1.1 413 "), got)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--voip", required=True)
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--web", required=True)
    ARGS, rest = parse(ap)
    return in_namespace(ARGS, rest, timeout=200, tools=["curl"])


if __name__ == "__main__":
    sys.exit(main())
