#!/usr/bin/env python3
"""The name clients (tools/nameq) against real servers, each inside network
namespaces this test creates: dnsmasq for DNS, chronyd for SNTP, stund for
STUN, the last also behind a masquerading router namespace."""
import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import netns

ARGS = None


def run(*cmd, check=True, timeout=30):
    return subprocess.run(list(cmd), check=check, timeout=timeout, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)


class Namespaces:
    """Named network namespaces with loopback up, removed at the end."""

    def __init__(self):
        self.names = []
        self.procs = []

    def add(self, tag):
        name = "nq%s%d" % (tag, os.getpid())
        run("ip", "netns", "add", name)
        self.names.append(name)
        run("ip", "-n", name, "link", "set", "lo", "up")
        return name

    def start(self, ns, *cmd, **kw):
        p = subprocess.Popen(["ip", "netns", "exec", ns] + list(cmd), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def close(self):
        netns.stop(self.procs, timeout=5)
        for n in self.names:
            run("ip", "netns", "del", n, check=False)


def nameq(ns, *args, timeout=60):
    out = run("ip", "netns", "exec", ns, ARGS.nameq, *args, check=False, timeout=timeout).stdout
    return [l for l in out.splitlines() if l]


def wait_udp(ns, port, seconds=5):
    return netns.wait_for(
        lambda: run("ip", "netns", "exec", ns, "ss", "-Hlun", "sport = :%d" % port, check=False).stdout.strip(),
        seconds)


class Capture:
    """tshark on the namespace's loopback for one filter, read back as UDP payloads."""

    def __init__(self, nsset, ns, bpf, dir):
        self.path = os.path.join(dir, "cap%d.pcap" % len(nsset.procs))
        self.proc = nsset.start(ns, "tshark", "-q", "-i", "lo", "-f", bpf, "-w", self.path)
        until = time.monotonic() + 10
        while time.monotonic() < until and not os.path.exists(self.path):
            time.sleep(0.05)
        time.sleep(0.3)

    def payloads(self, field="udp.payload"):
        time.sleep(0.3)
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(10)
        out = subprocess.run(["tshark", "-r", self.path, "-T", "fields", "-e", field], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, timeout=30).stdout
        return [bytes.fromhex(l.replace(":", "")) for l in out.split() if l]


def answer_records(msg):
    """The record data of a DNS answer, in answer order."""
    an = struct.unpack(">H", msg[6:8])[0]

    def skip(i):
        while msg[i] != 0:
            if msg[i] >= 0xC0:
                return i + 2
            i += 1 + msg[i]
        return i + 1
    i = skip(12) + 4
    records = []
    for _ in range(an):
        i = skip(i)
        dlen = struct.unpack(">H", msg[i + 8:i + 10])[0]
        records.append(msg[i + 10:i + 10 + dlen])
        i += 10 + dlen
    return records


def asked(test, kind, name):
    """nameq's output and the records of the answer it got, as sent."""
    cap = Capture(test.ns, test.n, "udp src port 53", test.dir)
    lines = nameq(test.n, kind, name)
    answers = cap.payloads()
    test.assertEqual(len(answers), 1)
    return lines, answer_records(answers[0])


def labels(b):
    out, i = [], 0
    while i < len(b) and b[i] != 0:
        out.append(b[i + 1:i + 1 + b[i]].decode())
        i += 1 + b[i]
    return ".".join(out)


class DnsmasqPeer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="nq")
        cls.ns = Namespaces()
        cls.n = cls.ns.add("d")
        cls.log = os.path.join(cls.dir, "dnsmasq.log")
        many = ["--host-record=many.test,198.51.100.%d" % i for i in range(1, 41)]
        cls.ns.start(cls.n, "dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts", "--local=/test/",
                     "--listen-address=127.0.0.1", "--bind-interfaces", "--pid-file=",
                     "--log-queries=extra", "--log-facility=" + cls.log,
                     "--host-record=host.test,192.0.2.20,300", "--host-record=host.test,192.0.2.21,120",
                     "--srv-host=_sip._udp.sip.test,a.test,5061,10,20",
                     "--srv-host=_sip._udp.sip.test,b.test,5062,20,30",
                     "--srv-host=_sip._udp.sip.test,c.test,5063,30,40",
                     *["--naptr-record=n.test,%d,5,s,SIP+D2U,,_sip._udp.r%d.test" % (i * 10, i) for i in range(1, 6)],
                     "--txt-record=nodata.test,text", *many)
        if not wait_udp(cls.n, 53):
            cls.ns.close()
            raise RuntimeError("dnsmasq does not listen")

    @classmethod
    def tearDownClass(cls):
        cls.ns.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_address_lookup_gives_every_address_and_the_smallest_ttl(self):
        lines = nameq(self.n, "a", "host.test")
        self.assertEqual(sorted(l for l in lines if l.startswith("addr ")), ["addr 192.0.2.20", "addr 192.0.2.21"])
        self.assertIn("ttl 120", lines)
        self.assertEqual(lines[-1], "result 0")

    def test_srv_records_fill_in_answer_order(self):
        lines, records = asked(self, "srv", "_sip._udp.sip.test")
        order = [(struct.unpack(">HHH", r[:6]), labels(r[6:])) for r in records]
        self.assertEqual(len(order), 3)
        want = ["srv %s %d %d %d" % (t, port, prio, weight) for (prio, weight, port), t in order]
        self.assertEqual([l for l in lines if l.startswith("srv ")], want)
        self.assertEqual(lines[-1], "result 0")

    def test_naptr_answer_of_five_keeps_the_first_three(self):
        lines, records = asked(self, "naptr", "n.test")
        order = [struct.unpack(">HH", r[:4]) for r in records]
        self.assertEqual(len(order), 5)
        lines = [l.split() for l in lines if l.startswith("naptr ")]
        self.assertEqual([(int(l[1]), int(l[2])) for l in lines], order[:3])
        for l in lines:
            self.assertEqual(l[3:5], ["s", "SIP+D2U"])
            self.assertEqual(l[5], "_sip._udp.r%d.test" % (int(l[1]) // 10))

    def test_truncated_answer_is_asked_again_over_tcp_and_keeps_twenty(self):
        cap = Capture(self.ns, self.n, "tcp dst port 53", self.dir)
        lines = nameq(self.n, "a", "many.test")
        self.assertEqual(len([l for l in lines if l.startswith("addr 198.51.100.")]), 20)
        with open(self.log) as f:
            queries = [l for l in f if "query[A] many.test" in l]
        self.assertEqual(len(queries), 2, queries)
        sent = b"".join(cap.payloads("tcp.payload"))
        self.assertGreater(len(sent), 2)
        self.assertEqual(struct.unpack(">H", sent[:2])[0], len(sent) - 2)  # the two-byte length

    def test_failures_give_their_status(self):
        for name, status in [("nosuch.test", "errno 0x6b0003"), ("nodata.test", "errno 0x6b0004")]:
            lines = nameq(self.n, "a", name)
            self.assertEqual(lines[-2:], [status, "result -1"], name)

    def test_dotted_address_sends_nothing_but_a_trailing_dot_asks(self):
        cap = Capture(self.ns, self.n, "udp port 53", self.dir)
        self.assertIn("addr 192.0.2.10", nameq(self.n, "a", "192.0.2.10"))
        self.assertEqual(cap.payloads(), [])
        cap = Capture(self.ns, self.n, "udp dst port 53", self.dir)
        nameq(self.n, "a", "192.0.2.10.")
        self.assertEqual(len(cap.payloads()), 1)


class ChronyPeer(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nq")
        self.ns = Namespaces()
        self.n = self.ns.add("c")
        conf = os.path.join(self.dir, "chrony.conf")
        with open(conf, "w") as f:
            f.write("allow 127.0.0.1\nlocal stratum 8\nport 123\ncmdport 0\npidfile %s/chronyd.pid\n" % self.dir)
        # -x: the machine's clock is never touched.
        self.ns.start(self.n, "chronyd", "-x", "-d", "-f", conf)
        if not wait_udp(self.n, 123):
            self.ns.close()
            self.skipTest("chronyd does not listen")

    def tearDown(self):
        self.ns.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_version_one_request_gives_the_time(self):
        cap = Capture(self.ns, self.n, "udp dst port 123", self.dir)
        lines = nameq(self.n, "sntp", "127.0.0.1")
        self.assertEqual(lines[-1], "result 0", lines)
        got = int([l for l in lines if l.startswith("time ")][0].split()[1])
        self.assertLess(abs(got - time.time()), 2)
        sent = cap.payloads()
        self.assertEqual(len(sent), 1)
        self.assertEqual(len(sent[0]), 48)
        self.assertEqual(sent[0][0], 0x0B)


class StundPeer(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nq")
        self.ns = Namespaces()

    def tearDown(self):
        self.ns.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_stund(self, ns, primary, secondary):
        self.ns.start(ns, "stund", "-h", primary, "-a", secondary)
        if not wait_udp(ns, 3478):
            self.fail("stund does not listen")

    def test_loopback_is_open_and_requests_are_as_specified(self):
        n = self.ns.add("s")
        self.start_stund(n, "127.0.0.1", "127.0.0.2")
        cap = Capture(self.ns, n, "udp dst port 3478", self.dir)
        lines = nameq(n, "stun", "127.0.0.1")
        self.assertIn("Type: Open", lines)
        self.assertEqual(lines[-1], "result 0")
        sent = cap.payloads()
        self.assertTrue(sent)
        tests = set()
        for p in sent:
            self.assertEqual(len(p), 28)
            self.assertEqual(p[:4], bytes([0, 1, 0, 8]))
            self.assertEqual(p[20:27], bytes([0, 3, 0, 4, 0, 0, 0]))
            flag = {1: 0, 2: 4, 3: 2, 10: 0, 11: 0}[p[4]]
            self.assertEqual(p[27], flag)
            tests.add(p[4])
        self.assertTrue({1, 2, 3} <= tests, tests)
        # One binding: the mapped port of a given local port.
        lines = nameq(n, "stun", "127.0.0.1:3478", "--test", "200", "--port", "40100")
        self.assertIn("mapped 40100", lines)

    def test_client_behind_a_masquerading_router(self):
        cli, rtr, srv = self.ns.add("c"), self.ns.add("r"), self.ns.add("v")
        tag = str(os.getpid())
        for a, b, ns_a, ns_b in [("qc" + tag, "qr" + tag, cli, rtr), ("qs" + tag, "qt" + tag, srv, rtr)]:
            run("ip", "link", "add", a[:15], "netns", ns_a, "type", "veth", "peer", "name", b[:15], "netns", ns_b)
        run("ip", "-n", cli, "addr", "add", "192.0.2.2/24", "dev", ("qc" + tag)[:15])
        run("ip", "-n", rtr, "addr", "add", "192.0.2.1/24", "dev", ("qr" + tag)[:15])
        run("ip", "-n", rtr, "addr", "add", "198.51.100.1/24", "dev", ("qt" + tag)[:15])
        run("ip", "-n", srv, "addr", "add", "198.51.100.2/24", "dev", ("qs" + tag)[:15])
        run("ip", "-n", srv, "addr", "add", "198.51.100.3/24", "dev", ("qs" + tag)[:15])
        for ns, dev in [(cli, "qc"), (rtr, "qr"), (rtr, "qt"), (srv, "qs")]:
            run("ip", "-n", ns, "link", "set", (dev + tag)[:15], "up")
        run("ip", "-n", cli, "route", "add", "default", "via", "192.0.2.1")
        run("ip", "netns", "exec", rtr, "sysctl", "-qw", "net.ipv4.ip_forward=1")
        rules = ("table ip nat {\n chain post {\n  type nat hook postrouting priority 100;\n"
                 "  oifname \"%s\" masquerade\n }\n}\n" % ("qt" + tag)[:15])
        subprocess.run(["ip", "netns", "exec", rtr, "nft", "-f", "-"], input=rules, text=True, check=True,
                       timeout=10)
        self.start_stund(srv, "198.51.100.2", "198.51.100.3")
        lines = nameq(cli, "stun", "198.51.100.2", "--own", "192.0.2.2")
        self.assertIn("Type: Independent Mapping, Port Dependent Filter", lines)
        self.assertEqual(lines[-1], "result 0")


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--nameq", required=True)
    ARGS, rest = p.parse_known_args()
    for tool in ["dnsmasq", "chronyd", "stund", "tshark", "nft"]:
        if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
            print("missing %s (scripts/setup.sh installs it)" % tool)
            return 1
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    r = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result
    return 0 if r.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
