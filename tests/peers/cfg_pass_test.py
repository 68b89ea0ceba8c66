#!/usr/bin/env python3
"""The configuration pass (tools/cfgfile pass) and the phones' firmware pass
(tools/fetch firmware) over each protocol, in a network namespace of the
test's own: tftpd-hpa (requests seen by tshark), python3's http.server,
vsftpd and nginx with a test CA each serve the factory file (23 bytes), the
device file (encrypted by tools/cfgfile), the device XML file and the
firmware files. Servers that lie store nothing: a TFTP server that never
answers stops the pass after the factory file; a scripted TFTP server that
skips a block, ends on a wrong-numbered short packet or sends an oversized
first block; openssl s_server with error pages behind odd status lines and
with a certificate for another address; a server that trickles, cut off at
the (shortened) download bound. Needs root; skips otherwise."""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import netns
from netns import listening, tool_output, wait_for

ARGS = None
MAC = "001122334455"
NAMES = ["factory_743.bin", "cfg%s" % MAC, "cfg%s.xml" % MAC]


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def run(*cmd):
    subprocess.run(list(cmd), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


class CfgPassTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zvp")
        os.chmod(cls.dir, 0o755)
        cls.root = netns.device_root(cls.dir, mac="00:11:22:33:44:55")
        cls.srv = os.path.join(cls.dir, "srv")
        files = os.path.join(cls.srv, "cfgdir")
        os.makedirs(files)
        # A small file comes over every protocol, TFTP too.
        cls.factory = b"Flag=1&P271=1&P3=smalll"
        assert len(cls.factory) == 23
        with open(os.path.join(files, NAMES[0]), "wb") as f:
            f.write(cls.factory)
        text = os.path.join(cls.dir, "device.txt")
        with open(text, "wb") as f:
            f.write(b"Flag=1&P30=ntp.device.test".ljust(600, b"\0"))
        subprocess.run([ARGS.cfgfile, "make", "--mac", MAC, "--encrypt", text, os.path.join(files, NAMES[1])],
                       check=True, timeout=30)
        xml = b'<?xml version="1.0" encoding="UTF-8"?>\n<zv_provision version="1">\n<config '
        xml = (xml.ljust(82, b" ") + b'Mac="%s"/>\n</zv_provision>\n' % MAC.encode()).ljust(600, b"\n")
        with open(os.path.join(files, NAMES[2]), "wb") as f:
            f.write(xml)
        # The firmware pass: a boot file, ring files, an archive the archive
        # check refuses; the image, the font and the language archive missing.
        fw = os.path.join(cls.srv, "fwdir")
        os.makedirs(fw)
        cls.boot = os.path.join(fw, "boot_743.bin")
        subprocess.run([ARGS.mkimage, "--name", "boot_743.bin", "--bytes", "12288", cls.boot], check=True, timeout=30)
        for n in range(4, 9):
            with open(os.path.join(fw, "ring%d.bin" % n), "wb") as f:
                f.write(bytes([0x60 + n]) * 600)
        with open(os.path.join(fw, "zvpres.tar"), "wb") as f:
            f.write(b"t" * 200000)
        for dp, dirs, fs in os.walk(cls.srv):
            os.chmod(dp, 0o755)
            for n in fs:
                os.chmod(os.path.join(dp, n), 0o644)
        cls.procs = []
        cls.logs = {}
        # HTTPS: nginx with a certificate for 127.0.0.1 from a test CA.
        ca_key, ca, key, csr, pem, ext = (os.path.join(cls.dir, n) for n in
                                          ("ca.key", "ca.pem", "srv.key", "srv.csr", "srv.pem", "srv.ext"))
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3", "-subj", "/CN=Test CA",
            "-keyout", ca_key, "-out", ca)
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", csr)
        run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
            "-extfile", ext, "-out", pem)
        shutil.copy(ca, os.path.join(cls.root, "zvcfg", "sip.pem"))
        os.chmod(key, 0o644)
        cls.logs["https"] = os.path.join(cls.dir, "access.log")
        conf = os.path.join(cls.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""pid %(d)s/nginx.pid; error_log %(d)s/error.log;
events { worker_connections 64; }
http { access_log %(d)s/access.log;
  client_body_temp_path %(d)s/b; proxy_temp_path %(d)s/p; fastcgi_temp_path %(d)s/f;
  uwsgi_temp_path %(d)s/u; scgi_temp_path %(d)s/s;
  server { listen 127.0.0.1:443 ssl; ssl_certificate %(d)s/srv.pem; ssl_certificate_key %(d)s/srv.key;
           root %(d)s/srv; } }
""" % {"d": cls.dir})
        cls.procs.append(subprocess.Popen(["nginx", "-c", conf, "-p", cls.dir, "-g", "daemon off;"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # HTTP: python3's server, its request lines on stderr.
        cls.logs["http"] = os.path.join(cls.dir, "http.log")
        cls.http_log = open(cls.logs["http"], "wb")
        cls.procs.append(subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                                           "--directory", cls.srv, "8080"],
                                          stdout=cls.http_log, stderr=subprocess.STDOUT))
        # FTP: vsftpd, anonymous, every command in its log.
        cls.logs["ftp"] = os.path.join(cls.dir, "vsftpd.log")
        vconf = os.path.join(cls.dir, "vsftpd.conf")
        with open(vconf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=21", "background=NO",
                "anonymous_enable=YES", "anon_root=" + cls.srv, "no_anon_password=NO", "local_enable=NO",
                "write_enable=NO", "pasv_enable=YES", "seccomp_sandbox=NO", "log_ftp_protocol=YES",
                "xferlog_enable=YES", "xferlog_std_format=NO", "vsftpd_log_file=" + cls.logs["ftp"],
                "secure_chroot_dir=/var/run/vsftpd/empty", ""]))
        os.chmod(vconf, 0o600)
        cls.procs.append(subprocess.Popen(["vsftpd", vconf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # TFTP: tftpd-hpa, its requests seen on the wire.
        cls.pcap = os.path.join(cls.dir, "lo.pcap")
        cls.tshark = subprocess.Popen(["tshark", "-q", "-i", "lo", "-f", "udp port 69", "-w", cls.pcap],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.procs.append(cls.tshark)
        if not wait_for(lambda: os.path.exists(cls.pcap) and os.path.getsize(cls.pcap) > 0, 15):
            raise RuntimeError("tshark does not capture")
        cls.procs.append(subprocess.Popen(["in.tftpd", "-L", "-v", "-s", cls.srv, "-a", "127.0.0.1:69"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for port in (443, 8080, 21):
            if not wait_for(lambda: listening(port), 10):
                raise RuntimeError("nothing listens on %d" % port)
        time.sleep(0.5)

    @classmethod
    def tearDownClass(cls):
        netns.stop(cls.procs, interrupt=(cls.tshark,))
        cls.http_log.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def pass_over(self, mode, server):
        netns.write_cfg(self.root, b"P212=%d&P237=%s" % (mode, server.encode()))
        for f in ("zvcfg/factory_cfg.bin",):
            p = os.path.join(self.root, f)
            if os.path.exists(p):
                os.unlink(p)
        out = tool_output(self, [ARGS.cfgfile, "pass"], self.dir, timeout=90)
        self.assertTrue(out.endswith("pass done\n"), out[-2000:])
        return out

    def check_applied(self, out):
        self.assertEqual(read(os.path.join(self.root, "zvcfg/factory_cfg.bin")), self.factory)
        stored = read(os.path.join(self.root, "tmp/cfg.bin"))
        self.assertTrue(b"&P30=ntp.device.test&" in stored, "the device file's key is not stored")
        self.assertIn("AesCfgDecode: aes_cbc_decrypt Success\n", out)
        self.assertIn("UpdateConfigFilel==Start to load Xml config file==", out)

    def requested(self, proto, folder="cfgdir"):
        if proto == "tftp":
            r = subprocess.run(["tshark", "-r", self.pcap, "-Y", "tftp.opcode == 1", "-T", "fields",
                                "-e", "tftp.source_file"], capture_output=True, timeout=60)
            return [l for l in r.stdout.decode().splitlines() if l]
        text = read(self.logs[proto], "r")
        if proto == "ftp":
            # vsftpd logs the file name alone; the folder was the CWD before it.
            return [folder + "/" + l.split('"RETR ')[1].split('"')[0] for l in text.splitlines() if '"RETR ' in l]
        return [l.split('"GET /')[1].split(" ")[0] for l in text.splitlines() if '"GET /' in l]

    def test_each_protocol(self):
        for proto, mode, server in (("tftp", 0, "127.0.0.1/cfgdir"), ("http", 1, "127.0.0.1:8080/cfgdir"),
                                    ("ftp", 2, "127.0.0.1/cfgdir"), ("https", 3, "127.0.0.1/cfgdir")):
            with self.subTest(proto=proto):
                out = self.pass_over(mode, server)
                self.check_applied(out)
                want = ["cfgdir/" + n for n in NAMES]
                self.assertTrue(wait_for(lambda: self.requested(proto)[-3:] == want, 10),
                                "%s: %s\n%s" % (proto, self.requested(proto), out[-3000:]))

    def test_firmware_pass_over_each_protocol(self):
        files = ["boot_743.bin", "img_743.bin", "unifont.ttf"] + ["ring%d.bin" % n for n in range(4, 9)] + \
            ["zvpres.tar", "Language.tar"]
        for proto, port in (("tftp", 69), ("http", 8080), ("ftp", 21), ("https", 443)):
            with self.subTest(proto=proto):
                head = os.path.join(self.root, "zvcfg", "boot_head.bin")
                if os.path.exists(head):
                    os.unlink(head)
                out = tool_output(self, [ARGS.fetch, "firmware", proto, "127.0.0.1", str(port), "fwdir"], self.dir,
                                  timeout=120)
                self.assertTrue(out.endswith("NEED_REBOOT 2\nresult 0\n"), out[-3000:])
                self.assertIn("######Check BOOT in Flash OK!!! Upgrade BOOT Success!!!\n", out)
                self.assertEqual(read(head), read(self.boot)[:512])
                self.assertIn("zvpres.tar refused by the archive check\n", out)
                self.assertFalse(os.path.exists(os.path.join(self.root, "zvfs", "zvpres.tar")))
                want = ["fwdir/" + n for n in files]
                self.assertTrue(wait_for(lambda: self.requested(proto, "fwdir")[-len(want):] == want, 10),
                                "%s: %s\n%s" % (proto, self.requested(proto, "fwdir"), out[-3000:]))

    def pass_stores_nothing(self, mode, server, bounds=None):
        """A pass whose factory file must not be taken: nothing of it stored."""
        netns.write_cfg(self.root, b"P212=%d&P237=%s&P30=before.test" % (mode, server.encode()))
        factory = os.path.join(self.root, "zvcfg/factory_cfg.bin")
        if os.path.exists(factory):
            os.unlink(factory)
        cmd = [ARGS.cfgfile, "pass"] + (["--bounds", str(bounds), str(bounds)] if bounds else [])
        out = tool_output(self, cmd, self.dir, timeout=90)
        self.assertTrue(out.endswith("pass done\n"), out[-2000:])
        self.assertFalse(os.path.exists(factory), out[-3000:])
        stored = read(os.path.join(self.root, "tmp/cfg.bin"))
        self.assertIn(b"&P30=before.test&", stored)
        return out

    def test_tftp_server_that_lies(self):
        data = (b"Flag=1&P30=cut.example&" + b"P271=1&" * 1200)[:8192]
        blocks = [data[i:i + 512] for i in range(0, 8192, 512)]

        def dgram(n, payload):
            return b"\0\3" + n.to_bytes(2, "big") + payload

        for how, script in (("block 2 skipped", [dgram(1, blocks[0]), dgram(3, blocks[2]), dgram(4, b"end")]),
                            ("a wrong-numbered short packet", [dgram(1, blocks[0]), dgram(7, b"end")]),
                            ("an oversized first block", [dgram(1, data[:600])])):
            with self.subTest(how=how):
                srv = LyingTftp(script)
                try:
                    start = time.monotonic()
                    out = self.pass_stores_nothing(0, "127.0.0.1:%d/cfgdir" % srv.port, bounds=3000)
                finally:
                    srv.stop()
                self.assertIn("TFTP get factory_743.bin from 127.0.0.1:%d Fail\n" % srv.port, out)
                self.assertLess(time.monotonic() - start, 40)
                # No block that was not taken was ever acknowledged.
                acks = [a for a in srv.got if a[:2] == b"\0\4"]
                self.assertLessEqual(len(acks), 1, srv.got)

    def test_https_error_pages_and_a_certificate_for_another_address(self):
        d = os.path.join(self.dir, "ss")
        os.makedirs(os.path.join(d, "cfgdir"), exist_ok=True)
        # A certificate with this address as its common name, but another in its entry.
        key, csr, pem, ext = (os.path.join(self.dir, n) for n in ("srv.key", "o.csr", "other.pem", "o.ext"))
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.2\n")
        run("openssl", "req", "-new", "-key", key, "-subj", "/CN=127.0.0.1", "-out", csr)
        run("openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(self.dir, "ca.pem"), "-CAkey",
            os.path.join(self.dir, "ca.key"), "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", pem)
        servers = []
        try:
            for port, cert in ((8443, os.path.join(self.dir, "srv.pem")), (8444, pem)):
                servers.append(subprocess.Popen(["openssl", "s_server", "-quiet", "-accept", "127.0.0.1:%d" % port,
                                                 "-cert", cert, "-key", key, "-HTTP"], cwd=d,
                                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
            for port in (8443, 8444):
                self.assertTrue(wait_for(lambda: listening(port), 10))

            def answer(status, body, length="Content-Length"):
                with open(os.path.join(d, "cfgdir", NAMES[0]), "wb") as f:
                    f.write(status + b"\r\n" + length.encode() + b": %d\r\n\r\n" % len(body) + body)

            # s_server passes the file on as the answer: the good one is taken.
            answer(b"HTTP/1.1 200 OK", b"Flag=1&P30=sserver.test", "content-length")
            out = self.pass_over(3, "127.0.0.1:8443/cfgdir")
            self.assertEqual(read(os.path.join(self.root, "zvcfg/factory_cfg.bin")), b"Flag=1&P30=sserver.test")
            for status in (b"HTTP/2 404 Not Found", b"http/1.1 404 Not Found", b" HTTP/1.1 200 OK", b"XYZZY",
                           b"HTTP/1.1 206 Partial Content"):
                with self.subTest(status=status):
                    answer(status, b"Flag=1&P30=error.page")
                    out = self.pass_stores_nothing(3, "127.0.0.1:8443/cfgdir")
                    self.assertNotIn(b"error.page", read(os.path.join(self.root, "tmp/cfg.bin")))
                    self.assertIn("is not the file", out)
            answer(b"HTTP/1.1 200 OK", b"Flag=1&P30=foreign.test")
            out = self.pass_stores_nothing(3, "127.0.0.1:8444/cfgdir")
            self.assertIn("HTTPS: server certificate refused", out)
        finally:
            netns.stop(servers)

    def test_trickling_server_fails_at_its_bound(self):
        srv = Trickle()
        try:
            start = time.monotonic()
            out = self.pass_stores_nothing(1, "127.0.0.1:%d/cfgdir" % srv.port, bounds=2000)
            took = time.monotonic() - start
        finally:
            srv.stop()
        self.assertIn("HttpCRead: the download took longer than its bound, aborted\n", out)
        # Three files of 2 s each, not the 8 s wait that every byte resets.
        self.assertLess(took, 30)

    def test_tftp_time_out_stops_after_the_factory_file(self):
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        silent.bind(("127.0.0.1", 0))
        port = silent.getsockname()[1]
        seen = []

        def listen():
            silent.settimeout(1)
            until = time.monotonic() + 30
            while time.monotonic() < until:
                try:
                    data, _ = silent.recvfrom(2048)
                except socket.timeout:
                    continue
                except OSError:
                    return
                if data[:2] == b"\0\1":
                    seen.append(data[2:].split(b"\0")[0].decode())

        t = threading.Thread(target=listen, daemon=True)
        t.start()
        out = self.pass_over(0, "127.0.0.1:%d/cfgdir" % port)
        silent.close()
        t.join(5)
        self.assertIn("TFTP got factory_743.bin TimeOut, Provisioning Abort!\n", out)
        self.assertTrue(seen and set(seen) == {"cfgdir/factory_743.bin"}, seen)


class ScriptedServer:
    """A server of the test's own on a loopback port: `serve` is called for
    each request until the server is stopped or 80 s have passed."""

    def __init__(self, kind, listen=False):
        self.sock = socket.socket(socket.AF_INET, kind)
        self.sock.bind(("127.0.0.1", 0))
        if listen:
            self.sock.listen(4)
        self.sock.settimeout(0.3)
        self.port = self.sock.getsockname()[1]
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        until = time.monotonic() + 80
        while not self.done.is_set() and time.monotonic() < until:
            try:
                self.serve()
            except socket.timeout:
                continue

    def stop(self):
        self.done.set()
        self.thread.join(35)
        self.sock.close()


class LyingTftp(ScriptedServer):
    """A TFTP server that answers a request for the factory file with its
    script of datagrams (each followed by a short wait for the client's
    answer) from a transfer port of its own; any other file is not found."""

    def __init__(self, script):
        self.script = script
        self.got = []
        super().__init__(socket.SOCK_DGRAM)

    def serve(self):
        req, client = self.sock.recvfrom(2048)
        if req[:2] != b"\0\1":
            return
        t = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        t.bind(("127.0.0.1", 0))
        t.settimeout(0.5)
        if not req[2:].split(b"\0")[0].endswith(NAMES[0].encode()):
            t.sendto(b"\0\5\0\1File not found\0", client)
        else:
            for d in self.script:
                t.sendto(d, client)
                try:
                    self.got.append(t.recvfrom(2048)[0])
                except socket.timeout:
                    pass
        t.close()


class Trickle(ScriptedServer):
    """An HTTP server that announces 8,192 bytes and sends one each 0.3 s."""

    def __init__(self):
        super().__init__(socket.SOCK_STREAM, listen=True)

    def serve(self):
        c, _ = self.sock.accept()
        try:
            c.settimeout(5)
            c.recv(4096)
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 8192\r\n\r\nFlag=1")
            for _ in range(100):
                if self.done.wait(0.3):
                    break
                c.sendall(b"&")
        except OSError:
            pass
        finally:
            c.close()


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--cfgfile", required=True)
    ap.add_argument("--fetch", required=True)
    ap.add_argument("--mkimage", required=True)
    ARGS = netns.parse(ap)
    # in.tftpd resolves its bind address with AI_ADDRCONFIG: loopback alone is not enough.
    return netns.main(ARGS, tools=("nginx", "openssl", "vsftpd", "in.tftpd", "tshark"), timeout=380,
                      addresses=("192.0.2.250/32",))


if __name__ == "__main__":
    sys.exit(main())
