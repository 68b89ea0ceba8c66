#!/usr/bin/env python3
"""The module program's update pass with tools/link-peer as the host phone,
in a network namespace of the test's own: python3's http.server serves the
update files on the phone's address (port 80), the stand-in daemon copies
them; the pass sends 3000, fetches the seven files in table order, sends
3001 and the program asks for its reboot (2001). Needs root; skips otherwise."""
import argparse
import os
import re
import subprocess
import sys
import unittest

from program import MAC, Program, in_namespace, parse, text, wait_for

ARGS = None
ROWS = ["MLO.bin", "u-boot.bin", "img_expand.bin", "expand_msg", "expand_voip", "exp_res.tar", "phonebook.xml"]


class UpgradeLinkTest(unittest.TestCase):
    def setUp(self):
        self.prog = Program(ARGS, "zvu", 100, dirs=("tmp", "host", "dev"),
                            files={**MAC, "dev/expand": "", "dev/expand.keys": ""}, start=False)
        self.dir = self.prog.dir
        self.procs = []
        self.files = []

    def tearDown(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
                p.wait(5)
        for f in self.files:
            f.close()
        self.prog.stop()

    def start(self, argv, name, **kw):
        out = open(os.path.join(self.dir, name), "wb")
        self.files.append(out)
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, **kw)
        self.procs.append(p)
        return p

    def test_update_pass_from_the_host_phone(self):
        extra = os.path.join(self.dir, "web", "extra")
        os.makedirs(extra)
        for i, name in enumerate(ROWS[:5]):
            subprocess.run([ARGS.mkimage, "--version", "1.0.3.%d" % i, "--name", name, "--bytes",
                            str(4096 + 512 * i), os.path.join(extra, name)], check=True, timeout=30)
        with open(os.path.join(extra, "exp_res.tar"), "wb") as f:
            f.write(b"t" * 3000)
        with open(os.path.join(extra, "phonebook.xml"), "wb") as f:
            f.write(b"<phonebook/>")
        self.start([sys.executable, "-m", "http.server", "80", "--bind", "0.0.0.0", "--directory",
                    os.path.join(self.dir, "web")], "web.log")
        daemon_log = self.prog.daemon_log
        self.prog.start()
        voip_out = self.prog.out_path
        self.assertTrue(wait_for(lambda: "Port=10025 Create UDP Socket OK" in text(voip_out), 10))
        peer_out = os.path.join(self.dir, "peer.out")
        peer = self.start([ARGS.peer, "--module-no", "3", "--timeout", "90"], "peer.out", stdin=subprocess.PIPE)
        self.assertTrue(wait_for(lambda: re.search(r" out 172\.20\.\d+\.\d+:10025 EXP_SYN_ACK_OK", text(peer_out)), 30),
                        text(peer_out)[-2000:])
        # The phone names itself the host of the update files.
        peer.stdin.write(b"send EXP_CFG_SAVE_EVENT\\nEVENT_ID:{9}\\nEXP_NO:3\\n<SELF_HOST:1>\\n<END>\\0\n")
        peer.stdin.flush()

        self.assertTrue(wait_for(lambda: "Send to Server:2001" in text(daemon_log), 80),
                        text(voip_out)[-3000:] + text(daemon_log))
        log = text(daemon_log)
        at = [log.find("Send to Server:3000"), log.find("Send to Server:3001"), log.find("Send to Server:2001")]
        self.assertTrue(0 <= at[0] < at[1] < at[2], log)
        for src, dst in (("/tmp/startmsg_t", "/zvfs/startmsg_t"), ("/tmp/voip_t", "/zvfs/voip_t"),
                         ("/tmp/head_msg", "/zvfs/head_msg"), ("/tmp/head_voip", "/zvfs/head_voip")):
            cp = log.find("Send to Server:3050 arg:cp %s %s &  " % (src, dst))
            self.assertTrue(at[0] < cp < at[1], log)
        gets = [l.split('"GET /')[1].split(" ")[0] for l in text(os.path.join(self.dir, "web.log")).splitlines()
                if '"GET /' in l]
        # (the link's own phone book fetches share the server)
        self.assertEqual([g for g in gets if g.startswith("extra/")], ["extra/" + r for r in ROWS])
        self.assertRegex(text(voip_out), r"=1=host=172\.20\.\d+\.\d+,path=extra,PeerIpAddr=0xac14")


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--voip", required=True)
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--mkimage", required=True)
    ARGS, rest = parse(ap)
    return in_namespace(ARGS, rest, timeout=150, multicast=True)


if __name__ == "__main__":
    sys.exit(main())
