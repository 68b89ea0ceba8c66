#!/usr/bin/env python3
"""The SNMP agent (tools/netagent snmp) against net-snmp's tools, in a network
namespace of its own: the agent answers on the module's link address
172.20.68.85, which the host socket layer carries as 127.20.68.85; snmptrapd
takes the cold-start traps on port 162 and the test's own sockets the hello
datagrams on port 80."""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import netns
from netns import wait_for

ARGS = None
AGENT = "127.20.68.85"
ENT = "1.3.6.1.4.1.32473"
ADMIN = "vesko"  # the factory administrator password


class Agent:
    """The stand-in daemon and netagent in a fresh device root."""

    def __init__(self, cfg):
        self.dir = tempfile.mkdtemp(prefix="zsn")
        root = netns.device_root(self.dir, ("tmp", "host"), mac="00:11:22:33:44:55")
        netns.write_cfg(root, cfg.encode())
        self.daemon_log = os.path.join(self.dir, "daemon.log")
        self.out_path = os.path.join(self.dir, "agent.out")
        self.daemon = subprocess.Popen(
            [ARGS.daemon, "--root", root, "--log", self.daemon_log, "--max-seconds", "60"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.agent = None
        if not wait_for(lambda: os.path.exists(os.path.join(root, "tmp/deamon")), 5):
            self.stop()
            raise RuntimeError("stand-in daemon does not listen")
        self.out = open(self.out_path, "wb")
        self.agent = subprocess.Popen([ARGS.netagent, "snmp"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                      stdout=self.out, stderr=subprocess.STDOUT)
        if not wait_for(lambda: b"netagent: snmp ready" in self.output(), 10):
            self.stop()
            raise RuntimeError("netagent did not start")

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def daemon_lines(self):
        try:
            with open(self.daemon_log, newline="") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        netns.stop((self.agent, self.daemon), timeout=5)
        if self.agent is not None:
            self.out.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def snmp(tool, *args, version="2c", community="morvex"):
    env = dict(os.environ, SNMP_PERSISTENT_DIR=ARGS.state, SNMPCONFPATH=ARGS.state, MIBS="")
    cmd = [tool, "-v" + version, "-c", community, "-t", "1", "-r", "0", "-On", AGENT] + list(args)
    r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, timeout=20)
    return r.returncode, r.stdout + r.stderr


def bindings(text):
    """(oid, value) of each line "OID = VALUE" that a tool printed."""
    out = []
    for line in text.splitlines():
        m = re.match(r"^\.?([0-9.]+) = (.*)$", line)
        if m:
            out.append((m.group(1), m.group(2)))
    return out


def oid_key(oid):
    return tuple(int(x) for x in oid.split("."))


def ber(data):
    """The elements of a BER buffer as (tag, value); constructed ones nested."""
    out, i = [], 0
    while i < len(data):
        tag, n = data[i], data[i + 1]
        i += 2
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(data[i:i + k], "big")
            i += k
        body = data[i:i + n]
        i += n
        if tag in (0x30, 0xA7):
            out.append((tag, ber(body)))
        elif tag == 0x06:
            subs, v = [body[0] // 40, body[0] % 40], 0
            for b in body[1:]:
                v = (v << 7) | (b & 0x7F)
                if not b & 0x80:
                    subs.append(v)
                    v = 0
            out.append((tag, ".".join(map(str, subs))))
        elif tag in (0x02, 0x43):
            out.append((tag, int.from_bytes(body, "big", signed=tag == 0x02)))
        else:
            out.append((tag, body))
    return out


def dumped_packets(text):
    """{(source, destination): bytes} of the packets that snmptrapd -d dumped."""
    packets = {}
    for m in re.finditer(r"Received \d+ byte packet from UDP: \[([0-9.]+)\]:(\d+)->\[([0-9.]+)\]:(\d+)\n"
                         r"((?:[0-9]{4}: .*\n)+)", text):
        data = b""
        for line in m.group(5).splitlines():
            data += bytes.fromhex(line[6:56].replace("  ", " "))
        packets[((m.group(1), int(m.group(2))), (m.group(3), int(m.group(4))))] = data
    return packets


class SnmpAgentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Port 80 of managers 1 and 4, for the hello datagram of the start.
        cls.hello = []
        for ip in ("127.0.0.1", "127.0.0.4"):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((ip, 80))
            s.settimeout(5)
            cls.hello.append(s)
        conf = os.path.join(ARGS.state, "snmptrapd.conf")
        with open(conf, "w") as f:
            f.write("disableAuthorization yes\n")
        cls.trap_out = open(os.path.join(ARGS.state, "traps.out"), "w+")
        env = dict(os.environ, SNMP_PERSISTENT_DIR=ARGS.state, MIBS="")
        cls.trapd = subprocess.Popen(["snmptrapd", "-f", "-Lo", "-d", "-On", "-C", "-c", conf, "udp:162"],
                                     stdin=subprocess.DEVNULL, stdout=cls.trap_out, stderr=subprocess.STDOUT,
                                     env=env)
        cls.agent = None
        ok = wait_for(lambda: "udp:162" in cls.traps() or "NET-SNMP version" in cls.traps(), 10)
        if not ok:
            cls.tearDownClass()
            raise RuntimeError("snmptrapd did not start")
        cls.agent = Agent("P8153=127.0.0.1&P8156=127.0.0.4&P8154=&P8155=")

    @classmethod
    def traps(cls):
        cls.trap_out.flush()
        with open(cls.trap_out.name) as f:
            return f.read()

    @classmethod
    def tearDownClass(cls):
        if cls.agent is not None:
            cls.agent.stop()
        if cls.trapd.poll() is None:
            cls.trapd.send_signal(signal.SIGTERM)
            cls.trapd.wait(5)
        cls.trap_out.close()
        for s in cls.hello:
            s.close()

    def test_get(self):
        cases = [
            ("2c", "1.3.6.1.2.1.1.5.0", 'STRING: "voip device"'),
            ("2c", "1.3.6.1.2.1.1.1.0", 'STRING: "VY743"'),
            ("2c", "1.3.6.1.2.1.1.1", "No Such Instance"),
            ("2c", "1.3.6.1.2.1.1", "No Such Object"),
            ("2c", "1.3.6.1.2.1.1.3.0", "INTEGER: "),
            ("2c", "1.3.6.1.2.1.1.2.0", 'STRING: ".1.3.6.1.4.1.32473.3"'),
            ("2c", "1.3.6.1.2.1.1.7.0", "INTEGER: 6"),
            ("2c", ENT + ".1.3.0", 'STRING: "00:11:22:33:44:55"'),
            ("2c", ENT + ".1.4.0", 'STRING: "172.20.68.85"'),
            ("2c", ENT + ".2.1.0", "INTEGER: 4"),
            ("1", "1.3.6.1.2.1.1.6.0", '= ""'),
        ]
        for version, oid, want in cases:
            with self.subTest(version=version, oid=oid):
                rc, out = snmp("snmpget", oid, version=version)
                self.assertEqual([o for o, _ in bindings(out)], [oid], out)
                self.assertIn(want, out)

    def test_v1_error_names_the_binding(self):
        # The second binding is the missing one: error status 2, index 2.
        rc, out = snmp("snmpget", "1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1", version="1")
        self.assertIn("(noSuchName)", out)
        self.assertIn("Failed object: .1.3.6.1.2.1.1\n", out)
        rc, out = snmp("snmpgetnext", ENT + ".2.2.1.9.4", version="1")
        self.assertIn("(noSuchName)", out)
        self.assertIn("Failed object: ." + ENT + ".2.2.1.9.4\n", out)

    def test_wrong_community(self):
        cases = [
            ("snmpget", "2c", "quendor", ["1.3.6.1.2.1.1.5.0"], "noAccess"),
            ("snmpget", "1", "quendor", ["1.3.6.1.2.1.1.5.0"], "(genError)"),
            ("snmpgetnext", "2c", "quendor", ["1.3.6.1.2.1.1.5.0"], "noAccess"),
            ("snmpbulkget", "2c", "quendor", ["1.3.6.1.2.1.1.5.0"], "noAccess"),
            ("snmpset", "2c", "morvex", [ENT + ".1.6.0", "s", ADMIN], "noAccess"),
            ("snmpset", "1", "morvex", [ENT + ".1.6.0", "s", ADMIN], "(genError)"),
        ]
        for tool, version, community, args, want in cases:
            with self.subTest(tool=tool, version=version):
                rc, out = snmp(tool, *args, version=version, community=community)
                self.assertIn(want, out)
                self.assertNotIn("Timeout", out)
        self.assertNotIn("Send to Server:2000", self.agent.daemon_lines())

    def test_set_of_a_read_only_object(self):
        rc, out = snmp("snmpset", "1.3.6.1.2.1.1.5.0", "s", "x", version="2c", community="quendor")
        self.assertIn("notWritable", out)
        rc, out = snmp("snmpset", ENT + ".1.6.0", "s", "x", "1.3.6.1.2.1.1.5.0", "s", "x", version="1",
                       community="quendor")
        self.assertIn("(noSuchName)", out)
        self.assertIn("Failed object: .1.3.6.1.2.1.1.5.0\n", out)

    def test_requests_that_get_no_answer(self):
        sixteen = ["1.3.6.1.2.1.1.5.0"] * 16
        cases = [
            ("community of 63", "c" * 63, sixteen[:1], True),
            ("community of 64", "c" * 64, sixteen[:1], False),
            ("16 bindings", "morvex", sixteen, True),
            ("17 bindings", "morvex", sixteen + sixteen[:1], False),
        ]
        for name, community, oids, answered in cases:
            with self.subTest(name):
                rc, out = snmp("snmpget", *oids, community=community)
                self.assertEqual("Timeout" not in out, answered, out)

    def test_datagram_longer_than_the_message_buffer(self):
        # A GET whose binding carries a long value: answered up to the
        # buffer's 2,048 bytes, dropped past it.
        def get(value_len):
            def tlv(t, body):
                n = len(body)
                head = bytes([n]) if n < 128 else bytes([0x81, n]) if n < 256 else bytes([0x82, n >> 8, n & 255])
                return bytes([t]) + head + body
            oid = bytes([0x2B, 6, 1, 2, 1, 1, 5, 0])
            vb = tlv(0x30, tlv(0x30, tlv(0x06, oid) + tlv(0x04, b"x" * value_len)))
            pdu = tlv(0xA0, tlv(0x02, b"\x07") + tlv(0x02, b"\0") + tlv(0x02, b"\0") + vb)
            return tlv(0x30, tlv(0x02, b"\x01") + tlv(0x04, b"morvex") + pdu)
        fits = next(n for n in range(1900, 2048) if len(get(n)) == 2048)
        for value_len, answered in ((fits, True), (fits + 1, False), (4000, False)):
            msg = get(value_len)
            with self.subTest(size=len(msg)):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.settimeout(1)
                s.sendto(msg, (AGENT, 161))
                try:
                    reply = s.recv(4096)
                except socket.timeout:
                    reply = None
                s.close()
                self.assertEqual(reply is not None, answered, len(msg))
                if reply:
                    self.assertIn(b"voip device", reply)

    def test_walk_lists_the_mib_in_order(self):
        rc, out = snmp("snmpwalk", "1.3.6.1")
        got = bindings(out)
        objects = [b for b in got if "No more variables" not in b[1]]
        self.assertEqual(len(objects), 47, out)
        self.assertEqual(sorted(objects, key=lambda b: oid_key(b[0])), objects)
        self.assertEqual(len(set(o for o, _ in objects)), 47)
        self.assertEqual(objects[0][0], "1.3.6.1.2.1.1.1.0")
        self.assertEqual(objects[-1][0], ENT + ".2.2.1.9.4")
        self.assertIn("No more variables left in this MIB View", out)
        rc, out = snmp("snmpgetnext", "1.3.6.1.2.1.1.7.0")
        self.assertEqual(bindings(out)[0][0], ENT + ".1.1.0", out)
        self.assertRegex(bindings(out)[0][1], r'^STRING: "BOOT--[0-9.]+\(.*\)  IMG--[0-9.]+\(.*\)"$')
        rc, out = snmp("snmpgetnext", ENT + ".2.2.1.9.4")
        self.assertIn("No more variables left in this MIB View", out)

    def test_bulk(self):
        rc, out = snmp("snmpbulkget", "-Cn0", "-Cr10", ENT + ".2.2.1.1")
        want = ["%s.2.2.1.%d.%d" % (ENT, c, r) for c, r in
                [(1, 1), (1, 2), (1, 3), (1, 4), (2, 1), (2, 2), (2, 3), (2, 4), (3, 1), (3, 2)]]
        self.assertEqual([o for o, _ in bindings(out)], want, out)
        self.assertEqual(bindings(out)[:4], [(want[i], "INTEGER: %d" % (i + 1)) for i in range(4)])
        # One non-repeater, then two walks side by side that run off the end.
        rc, out = snmp("snmpbulkget", "-Cn1", "-Cr100", "1.3.6.1.2.1.1.4.0", ENT + ".2.2.1.9", ENT + ".2.2.1.8")
        got = bindings(out)
        self.assertEqual(got[0][0], "1.3.6.1.2.1.1.5.0")
        self.assertEqual([o for o, _ in got[1:]],
                         [ENT + ".2.2.1.9.1", ENT + ".2.2.1.8.1", ENT + ".2.2.1.9.2", ENT + ".2.2.1.8.2",
                          ENT + ".2.2.1.9.3", ENT + ".2.2.1.8.3", ENT + ".2.2.1.9.4", ENT + ".2.2.1.8.4",
                          ENT + ".2.2.1.9.4", ENT + ".2.2.1.9.1", ENT + ".2.2.1.9.4", ENT + ".2.2.1.9.2",
                          ENT + ".2.2.1.9.4", ENT + ".2.2.1.9.3", ENT + ".2.2.1.9.4", ENT + ".2.2.1.9.4",
                          ENT + ".2.2.1.9.4", ENT + ".2.2.1.9.4"], out)
        self.assertEqual(sum("No more variables" in v for _, v in got), 6, out)

    def test_bulk_fills_the_answer_as_far_as_it_goes(self):
        # 90 values at most: two walks of the whole MIB stop at 45 steps each.
        rc, out = snmp("snmpbulkget", "-Cn0", "-Cr100", "1.3.6.1", "1.3.6.1")
        self.assertEqual(len(bindings(out)), 90, out)
        # Long values: the answer stops before it would pass 2,048 bytes.
        rc, out = snmp("snmpbulkget", "-Cn0", "-Cr100", *(["1.3.6.1.2.1.1.1"] * 16))
        got = bindings(out)
        self.assertGreater(len(got), 16, out)
        self.assertLess(len(got), 90, out)
        self.assertEqual(got[0][0], "1.3.6.1.2.1.1.1.0")

    def test_cold_start_trap_and_hello_to_both_managers(self):
        for s, ip in zip(self.hello, ("127.0.0.1", "127.0.0.4")):
            data, src = s.recvfrom(100)
            self.assertEqual((data, src), (b"\r\n\r\n", (AGENT, 161)))
        # snmptrapd logs each trap as it arrived and reads its kind from
        # snmpTrapOID.0, the second binding.
        self.assertTrue(wait_for(lambda: len(dumped_packets(self.traps())) >= 2, 5), self.traps())
        self.assertTrue(wait_for(lambda: self.traps().count(".1.3.6.1.6.3.1.1.4.1.0 = OID: .%s.3.1" % ENT) >= 2, 5),
                        self.traps())
        self.assertNotIn("Cannot find TrapOID", self.traps())
        packets = dumped_packets(self.traps())
        self.assertEqual(sorted(packets), [((AGENT, 161), (ip, 162)) for ip in ("127.0.0.1", "127.0.0.4")])
        for data in packets.values():
            msg = ber(data)
            self.assertEqual(len(msg), 1)
            version, community, pdu = msg[0][1]
            self.assertEqual((version, community), ((0x02, 1), (0x04, b"morvex")))
            self.assertEqual(pdu[0], 0xA7)
            self.assertEqual(pdu[1][:3], [(0x02, 0), (0x02, 0), (0x02, 0)])
            (uptime_oid, uptime), (trap_oid, kind), (group, trap) = [b[1] for b in pdu[1][3][1]]
            self.assertEqual((uptime_oid, uptime[0]), ((0x06, "1.3.6.1.2.1.1.3.0"), 0x43))
            self.assertEqual((trap_oid, kind), ((0x06, "1.3.6.1.6.3.1.1.4.1.0"), (0x06, ENT + ".3.1")))
            self.assertEqual((group, trap), ((0x06, ENT + ".2.1"), (0x06, ENT + ".3.1")))
            # The bindings, their list and the PDU carry two-byte lengths.
            self.assertEqual(data[13:15], b"\xa7\x82")


class SnmpRestartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = Agent("P196=enduser")

    @classmethod
    def tearDownClass(cls):
        cls.agent.stop()

    def restarts(self):
        return self.agent.daemon_lines().count("Send to Server:2000")

    def test_restart_with_the_password(self):
        # A wrong password is an error the manager sees, in either version.
        for wrong, version, reason in ((ADMIN[:-1], "2c", "wrongValue"), (ADMIN + "x", "1", "badValue"),
                                       ("enduse", "2c", "wrongValue")):
            rc, out = snmp("snmpset", ENT + ".1.6.0", "s", wrong, community="quendor", version=version)
            self.assertNotEqual(rc, 0, out)
            self.assertIn(reason, out)
        rc, out = snmp("snmpset", ENT + ".1.7.0", "s", "enduser", community="quendor")
        self.assertNotEqual(rc, 0, out)
        self.assertIn("wrongValue", out)
        time.sleep(2.5)
        self.assertEqual(self.restarts(), 0, self.agent.daemon_lines())
        rc, out = snmp("snmpset", ENT + ".1.6.0", "s", ADMIN, community="quendor")
        sent = time.monotonic()
        self.assertIn('STRING: "restart"', out)
        self.assertTrue(wait_for(lambda: self.restarts() == 1, 6), self.agent.daemon_lines())
        # The restart is due 1.6 s after the request; the scan then gives the
        # other threads a second before it sends the command.
        self.assertTrue(2.2 <= time.monotonic() - sent <= 4.5, time.monotonic() - sent)
        self.assertIn(b"Need reboot type 4 ", self.agent.output())
        self.assertRegex(self.agent.daemon_lines(), r" Send to Server:2000\n")


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--netagent", required=True)
    ap.add_argument("--daemon", required=True)
    ARGS = netns.parse(ap)
    ARGS.netagent = os.path.abspath(ARGS.netagent)
    ARGS.daemon = os.path.abspath(ARGS.daemon)
    rc = netns.enter(ARGS, tools=("snmpget", "snmptrapd"), timeout=150)
    if rc is not None:
        return rc
    netns.loopback_up()
    with tempfile.TemporaryDirectory(prefix="zsns") as state:
        ARGS.state = state
        return netns.run_tests(ARGS, verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
