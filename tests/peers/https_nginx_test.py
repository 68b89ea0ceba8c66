#!/usr/bin/env python3
"""The HTTPS client (tools/fetch https) in a network namespace of the test's
own: nginx with a certificate from a test CA and Basic credentials from an
htpasswd file, and openssl s_server -HTTP for raw answers and for server
certificates the client must refuse. Needs root; skips otherwise."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import netns
from netns import listening, tool_output, wait_for

ARGS = None


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def run(*cmd, cwd=None):
    subprocess.run(list(cmd), check=True, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


class HttpsTest(unittest.TestCase):
    @classmethod
    def make_certs(cls):
        ca = os.path.join(cls.dir, "ca")
        os.makedirs(os.path.join(ca, "new"))
        open(os.path.join(ca, "index.txt"), "w").close()
        with open(os.path.join(ca, "serial"), "w") as f:
            f.write("1000\n")
        cnf = os.path.join(ca, "ca.cnf")
        with open(cnf, "w") as f:
            f.write("[ca]\ndefault_ca=tca\n[tca]\ndir=%s\ndatabase=$dir/index.txt\nnew_certs_dir=$dir/new\n"
                    "serial=$dir/serial\ndefault_md=sha256\npolicy=pol\nunique_subject=no\n"
                    "[pol]\ncommonName=supplied\n" % ca)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=Test CA",
            "-keyout", os.path.join(ca, "ca.key"), "-out", os.path.join(ca, "ca.pem"))
        shutil.copy(os.path.join(ca, "ca.pem"), os.path.join(cls.root, "zvcfg", "sip.pem"))
        stamp = lambda days: time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + days * 86400))
        certs = {"good": ("127.0.0.1", -1, 30), "other": ("127.0.0.2", -1, 30),
                 "expired": ("127.0.0.1", -30, -1), "future": ("127.0.0.1", 2, 30)}
        for name, (ip, start, end) in certs.items():
            key, csr, pem = (os.path.join(cls.dir, name + s) for s in (".key", ".csr", ".pem"))
            ext = os.path.join(cls.dir, name + ".ext")
            with open(ext, "w") as f:
                f.write("subjectAltName=IP:%s\n" % ip)
            run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + ip, "-keyout", key, "-out", csr)
            run("openssl", "ca", "-batch", "-notext", "-config", cnf, "-cert", os.path.join(ca, "ca.pem"),
                "-keyfile", os.path.join(ca, "ca.key"), "-in", csr, "-out", pem, "-extfile", ext,
                "-startdate", stamp(start), "-enddate", stamp(end))

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zvh")
        os.chmod(cls.dir, 0o755)
        cls.root = netns.device_root(cls.dir, mac="00:11:22:33:44:55")
        cls.make_certs()
        cls.srv = os.path.join(cls.dir, "srv")
        os.makedirs(os.path.join(cls.srv, "auth"))
        cls.files = {"f1000.bin": bytes((i * 7 + 3) & 0xFF for i in range(1000)),
                     "f100.bin": bytes((i * 13 + 1) & 0xFF for i in range(100)),
                     "auth/f.bin": b"behind the login\n"}
        for name, data in cls.files.items():
            with open(os.path.join(cls.srv, name), "wb") as f:
                f.write(data)
        for p in (cls.srv, os.path.join(cls.srv, "auth")):
            os.chmod(p, 0o755)
        hashed = subprocess.run(["openssl", "passwd", "-apr1", "s3cret"], capture_output=True, check=True,
                                timeout=30).stdout.decode().strip()
        htpasswd = os.path.join(cls.dir, "htpasswd")
        with open(htpasswd, "w") as f:
            f.write("alice:%s\n" % hashed)
        os.chmod(htpasswd, 0o644)
        for name in ("good.pem", "good.key"):
            os.chmod(os.path.join(cls.dir, name), 0o644)
        conf = os.path.join(cls.dir, "nginx.conf")
        cls.access = os.path.join(cls.dir, "access.log")
        with open(conf, "w") as f:
            f.write("""pid %(d)s/nginx.pid;
error_log %(d)s/error.log;
events { worker_connections 64; }
http {
  access_log %(d)s/access.log;
  client_body_temp_path %(d)s/body; proxy_temp_path %(d)s/proxy; fastcgi_temp_path %(d)s/fcgi;
  uwsgi_temp_path %(d)s/uwsgi; scgi_temp_path %(d)s/scgi;
  server {
    listen 127.0.0.1:443 ssl;
    ssl_certificate %(d)s/good.pem; ssl_certificate_key %(d)s/good.key;
    root %(d)s/srv;
    location /auth/ { auth_basic "files"; auth_basic_user_file %(d)s/htpasswd; }
  }
}
""" % {"d": cls.dir})
        cls.procs = [subprocess.Popen(["nginx", "-c", conf, "-p", cls.dir, "-g", "daemon off;"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        # Raw answers: s_server -HTTP sends a file as the whole response.
        cls.raw = os.path.join(cls.dir, "raw")
        os.makedirs(cls.raw)
        with open(os.path.join(cls.raw, "r404"), "wb") as f:
            f.write(b"HTTP/1.0 404 Not Found\r\nContent-Length: 5\r\n\r\nnope\n")
        with open(os.path.join(cls.raw, "half"), "wb") as f:
            f.write(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"x" * 500)
        with open(os.path.join(cls.raw, "ok"), "wb") as f:
            f.write(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n")
        cls.ports = {}
        for i, name in enumerate(("good", "other", "expired", "future")):
            port = 4431 + i
            cls.ports[name] = port
            cls.procs.append(subprocess.Popen(
                ["openssl", "s_server", "-quiet", "-HTTP", "-accept", "127.0.0.1:%d" % port,
                 "-cert", os.path.join(cls.dir, name + ".pem"), "-key", os.path.join(cls.dir, name + ".key")],
                cwd=cls.raw, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for port in [443] + list(cls.ports.values()):
            if not wait_for(lambda: listening(port), 10):
                raise RuntimeError("nothing listens on %d" % port)

    @classmethod
    def tearDownClass(cls):
        netns.stop(cls.procs)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        netns.write_cfg(self.root, b"P1360=&P1361=")
        self.out_file = os.path.join(self.dir, "out.bin")
        if os.path.exists(self.out_file):
            os.unlink(self.out_file)

    def fetch(self, port, path):
        return tool_output(self, [ARGS.fetch, "https", "127.0.0.1", str(port), path, self.out_file], self.dir)

    def test_files_from_nginx(self):
        for name in ("f1000.bin", "f100.bin"):
            out = self.fetch(443, name)
            self.assertTrue(out.endswith("result %d\n" % len(self.files[name])), out[-1500:])
            self.assertEqual(read(self.out_file), self.files[name])
            self.assertIn("Validated cert for: 127.0.0.1.\n", out)
        out = self.fetch(443, "missing.bin")
        self.assertIn("RECV PARSED: [HTTP/1.1 404 Not Found]\n", out)
        self.assertTrue(out.endswith("result 0\n"), out[-1500:])

    def test_basic_login(self):
        out = self.fetch(443, "auth/f.bin")
        self.assertTrue(out.endswith("result 0\n"), out[-1500:])
        netns.write_cfg(self.root, b"P1360=alice&P1361=s3cret")
        out = self.fetch(443, "auth/f.bin")
        self.assertTrue(out.endswith("result %d\n" % len(self.files["auth/f.bin"])), out[-1500:])
        self.assertEqual(read(self.out_file), self.files["auth/f.bin"])
        self.assertTrue(wait_for(lambda: '"GET /auth/f.bin HTTP/1.1" 200' in read(self.access, "r"), 5))
        self.assertIn("alice", read(self.access, "r"))
        # The trace shows the request, its end, and no credentials.
        self.assertIn("SEND:\n[GET /auth/f.bin HTTP/1.1\r\n", out)
        self.assertIn("Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n]\n", out)
        self.assertNotIn("Authorization", out)
        self.assertNotIn("YWxpY2U6czNjcmV0", out)

    def test_raw_answers(self):
        out = self.fetch(self.ports["good"], "ok")
        self.assertTrue(out.endswith("result 3\n"), out[-1500:])
        out = self.fetch(self.ports["good"], "r404")
        self.assertTrue(out.endswith("result 0\n"), out[-1500:])
        out = self.fetch(self.ports["good"], "half")
        self.assertIn("content offset 500 of 1000", out)
        self.assertTrue(out.endswith("result -1\n"), out[-1500:])

    def test_refused_certificates(self):
        for name in ("other", "expired", "future"):
            out = self.fetch(self.ports[name], "ok")
            self.assertIn("FAIL: No HTTP Response\n", out, name)
            self.assertNotIn("Validated cert", out, name)
            self.assertTrue(out.endswith("result 0\n"), name + out[-1500:])


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--fetch", required=True)
    ARGS = netns.parse(ap)
    return netns.main(ARGS, tools=("nginx", "openssl"), timeout=200)


if __name__ == "__main__":
    sys.exit(main())
