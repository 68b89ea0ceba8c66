#!/usr/bin/env python3
"""The configuration pass (tools/cfgfile pass) over each protocol, in a
network namespace of the test's own: tftpd-hpa (requests seen by tshark),
python3's http.server, vsftpd and nginx with a test CA each serve the
factory file, the device file (encrypted by tools/cfgfile) and the device
XML file; a TFTP server that never answers stops the pass after the factory
file. Needs root; skips otherwise."""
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
        # TFTP refuses a first block under 512 bytes: every file is longer.
        cls.factory = b"Flag=1&P271=1".ljust(600, b"\0")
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

    def requested(self, proto):
        if proto == "tftp":
            r = subprocess.run(["tshark", "-r", self.pcap, "-Y", "tftp.opcode == 1", "-T", "fields",
                                "-e", "tftp.source_file"], capture_output=True, timeout=60)
            return [l for l in r.stdout.decode().splitlines() if l]
        text = read(self.logs[proto], "r")
        if proto == "ftp":
            return ["cfgdir/" + l.split('"RETR ')[1].split('"')[0] for l in text.splitlines() if '"RETR ' in l]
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


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--cfgfile", required=True)
    ARGS = netns.parse(ap)
    # in.tftpd resolves its bind address with AI_ADDRCONFIG: loopback alone is not enough.
    return netns.main(ARGS, tools=("nginx", "openssl", "vsftpd", "in.tftpd", "tshark"), timeout=250,
                      addresses=("192.0.2.250/32",))


if __name__ == "__main__":
    sys.exit(main())
