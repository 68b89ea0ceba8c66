#!/usr/bin/env python3
"""Starts build/voip in a temporary device root beside the stand-in system
daemon and checks what a user sees: banner and start log, pid file, thread
names, the daemon channel's lines, the log files and the signals."""
import argparse
import os
import re
import signal
import socket
import struct
import sys
import time
import unittest

from program import MAC, Program, thread_names, wait_for

ARGS = None

# The slots the module build leaves empty, with the reason the start log
# gives. A slot the wiring (src/RTOS/oss/vos/start/start_wiring.cpp) forgets shows
# up here as "not wired".
UNWIRED = {
    "gOssProcHooks.FXOCallPro": "no FXO line process: this build has no FXO port",
    "gCfgAccessServices.DaaSetTxGain": "no DAA: this build has no FXO port",
    "gCfgAccessServices.DaaSetRxGain": "no DAA: this build has no FXO port",
    "gCfgAccessServices.FXOACTerminationSet": "no AC termination: this build has no FXO port",
    "gMSHooks.MSDspReqT38Packet": "T.38 packets come from the DSP engine this build lacks",
    "gMediaEngine.command_done": "the engine this build lacks reports no commands; a test engine sets it",
    "gExpLinkHooks.SendTap": "the link's test tap: tools that show the traffic set it",
    "gCallCtlHooks.SendTap": "call control's test tap: tests and callscript set it",
    "gSipProHooks.EventTap": "the SIP process's test tap: tests set it",
    "gVsipPortHooks.trace_sink": "the SIP stack's trace tap: tools and tests set it",
    "gAspStatusHooks.GetWebLanguageNum": "the module screen keeps no web languages",
    "gAspStatusHooks.SetWebLanguageShow": "the module screen keeps no web languages",
    "gAspStatusHooks.WebLanguageScript": "the module screen keeps no web languages",
    "gAspStatusHooks.GetScreenSaveNum": "the module screen has no photo screen saver",
    "gAspStatusHooks.SetOnePhotoScreenSave": "the module screen has no photo screen saver",
    "gAspStatusHooks.AddScreenPhoto": "the module screen has no photo screen saver",
}


class Started(Program):
    """The stand-in daemon and voip in a fresh folder, run_seconds on."""

    def __init__(self, run_seconds, cfg_text=None):
        super().__init__(ARGS, "zvs", 100, files=MAC, cfg_text=cfg_text)
        try:
            time.sleep(run_seconds)
        except BaseException:
            self.stop()
            raise

    def daemon_lines(self):
        """(seconds since midnight, text) of every line the daemon recorded."""
        lines = []
        with open(self.daemon_log) as f:
            for line in f:
                m = re.match(r"(\d\d):(\d\d):(\d\d\.\d\d\d) (.*)$", line.rstrip("\n"))
                if m:
                    t = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
                    lines.append((t, m.group(4)))
        return lines

    def thread_names(self):
        return thread_names(self.voip.pid)

    def udp_peers(self):
        """Remote (address, port) of the program's connected UDP sockets."""
        inodes = set()
        fd_dir = "/proc/%d/fd" % self.voip.pid
        for fd in os.listdir(fd_dir):
            try:
                m = re.match(r"socket:\[(\d+)\]", os.readlink(os.path.join(fd_dir, fd)))
            except OSError:
                continue
            if m:
                inodes.add(m.group(1))
        peers = []
        with open("/proc/%d/net/udp" % self.voip.pid) as f:
            for line in f.readlines()[1:]:
                cols = line.split()
                if cols[9] in inodes:
                    addr, port = cols[2].split(":")
                    ip = socket.inet_ntoa(struct.pack("<I", int(addr, 16)))
                    peers.append((ip, int(port, 16)))
        return peers


class StartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prog = Started(run_seconds=6.5)
        cls.out = cls.prog.output()

    @classmethod
    def tearDownClass(cls):
        cls.prog.stop()

    def assertInOrder(self, expected):
        pos = 0
        for line in expected:
            i = self.out.find(line, pos)
            self.assertGreaterEqual(i, 0, "missing or out of order: %r\n--- output ---\n%s" % (line, self.out))
            pos = i + len(line)

    def test_banner_and_start_log(self):
        self.assertTrue(self.out.startswith("Start voip module ...\n"), self.out[:200])
        self.assertRegex(self.out, r"\nversion creat at: [A-Z][a-z]{2} [ 0-9]\d \d{4} \d\d:\d\d:\d\d\n")
        # The main thread's and the root thread's lines, in their order; the
        # threads they start print in between.
        expected = ["voip module include:\n", "RTOS --- Real Time OS\n", "PSTN --- L2 Call FSM\n",
                    "call --- Call Control\n", "MS   --- Media Server\n", "SIP  --- SIP\n",
                    "Media--- Vocodec\n", "Starting System Root Task\r\n", "taskinit root task ok\r\n",
                    "###### sched_get_priority_max ", "###### sched_get_priority_min ",
                    "root_task: pid %d tid " % self.prog.voip.pid, "------[user_sysinit][",
                    "Image file head maybe not exist!Use Time ", "\nTime ",
                    "Prepare for syslog ...\n", "iNet Start...\n", "Ready to connect to deamon server ...\n",
                    "CfgProc ...\n",
                    "Open /dev/pcm0 failed!", "init pcm_slic fail!!!\n",
                    "Can't open KEYPAD device.", "init keypad fail!!!\n",
                    "Syslog Task Start...\n", "RTOS Timer Start...\n", "Timer module Initailized success!\n",
                    "RTOS Get Product Type...\n", "###### Device is VY743 ...\n",
                    "SRTPLibIni ...\n", "srtp_init...\n", "SRTPLibIni OK!!!\n",
                    "GetFWSerInfo ...\n", "GetCfgSerInfo ...\n", "WyxUdpInit ...\n", "MSTermLibInit ...\n"]
        # The module has no account: its four terminations sit on ports 0..6.
        expected += ["MSTerm Ini Node OK: Chn 0, TermIdex %d\n" % line for line in range(4)]
        expected += ["MSDspLibIni ... \n", "MSToneLibInit ... \n", "MSConfLibInit ... \n", "InitSche ...\n"]
        expected += ["CreatSchTask: PNO %d, TaskId " % pno for pno in (4, 5, 6, 8, 9)]
        expected += ["OSS system Initialized success!\n", "upgrade_thread Task Start...\n",
                     "Web server Task Start...\n", "ZVGetDNS Task Start...\n", "MiniGui Task Start...\n",
                     "------[OSS_InitSystem]["]
        self.assertInOrder(expected)
        # The main thread's last line races the root thread's first ones.
        self.assertIn("\n------[main][", self.out)
        self.assertNotIn("GetPBSerInfo ...", self.out)   # only phones read the phone-book server
        self.assertNotIn("Error in OSS InitSystem()", self.out)

    def test_unwired_hooks_are_listed_once(self):
        self.maxDiff = None
        got = re.findall(r"^hook left empty: (\S+) \((.*)\)$", self.out, re.M)
        self.assertEqual(dict(got), UNWIRED)
        self.assertEqual(len(got), len(UNWIRED), got)

    def test_clock_is_set_from_the_build_date(self):
        # Without an image head the log shows the build date as it stands.
        built = re.search(r"\nversion creat at: (.+)\n", self.out).group(1)
        self.assertIn("\nTime %s\n" % built, self.out)

    def test_pid_file(self):
        with open(os.path.join(self.prog.root, "var/run/voip.pid")) as f:
            self.assertEqual(f.read(), "%d\n" % self.prog.voip.pid)

    def test_thread_names(self):
        names = self.prog.thread_names()
        for name in ["voip_root_task", "SyslogPro", "ExecCmdPro", "timerLoop_task", "TimerTask", "UdpPro",
                     "SipTcpScan", "SipTcpPro", "SipsScan", "SipsPro"]:
            self.assertIn(name, names)
        # The SIP process starts both transport threads without TCP accounts.
        for line in ["sip tcp lib init: Start SipTcp ScanTask OK!!!", "sip tcp lib init: Start SipTcp ProTask OK!!!",
                     "sips: Start sips ScanTask OK!!!", "sips: Start sips ProTask OK!!!"]:
            self.assertIn(line, self.out)
        # The name-service task is announced but not started (its name, cut
        # to the 15 characters a thread name holds).
        self.assertFalse([n for n in names if n.startswith("ZV_DNS_SNTP_STU")], names)

    def test_process_thread_names(self):
        # Each process names its thread when it handles its first message.
        names = self.prog.thread_names()
        for name in ["SIPPro", "CallCtlPro", "L2CallPro", "LCMEntry", "ExpMPro"]:
            self.assertIn(name, names)

    def test_daemon_channel(self):
        lines = [(t, s) for t, s in self.prog.daemon_lines() if s.startswith("Send to Server:")]
        self.assertGreaterEqual(len(lines), 4, lines)
        self.assertEqual(lines[0][1], "Send to Server:MAC:00:11:22:33:44:55")
        self.assertEqual(lines[1][1], "Send to Server:1000")
        self.assertTrue(0.8 <= lines[1][0] - lines[0][0] <= 2.0, lines)
        # The WAN access rules of the loaded configuration, once each.
        rules = [s for t, s in lines[2:] if not s.startswith("Send to Server:1100")]
        self.assertEqual(rules, ["Send to Server:3012 arg:eth0 ", "Send to Server:3014 arg:eth0 -p TCP --dport 80  "])
        beats = [t for t, s in lines[2:] if s == "Send to Server:1100"]
        self.assertGreaterEqual(len(beats), 2, lines)
        for a, b in zip(beats, beats[1:]):
            self.assertTrue(1.5 <= b - a <= 3.0, beats)

    def test_link_address_from_the_mac(self):
        with open(os.path.join(self.prog.root, "tmp/host_shell.log")) as f:
            shell = f.read()
        self.assertIn("ifconfig eth0 172.20.68.85 netmask 255.255.0.0  hw ether 00:11:22:33:44:55", shell)
        self.assertIn("#####################initNetIp(0 times) IpAddr = 172.20.68.85\n", self.out)

    def test_log_files(self):
        ram = os.path.join(self.prog.root, "tmp/message01")
        self.assertTrue(os.path.exists(ram))
        self.assertEqual(os.path.getsize(ram), 0)
        self.assertTrue(os.path.exists(os.path.join(self.prog.root, "tmp/message01_f")))
        self.assertIn("SYSLOG: use flash", self.out)
        self.assertIn("SYSLOG: use ram temp", self.out)

    def test_sigusr1_saves_the_screen_and_the_program_runs_on(self):
        voip = self.prog.voip
        shot = os.path.join(self.prog.root, "host/screen.png")
        self.assertFalse(os.path.exists(shot))
        for _ in range(2):
            if os.path.exists(shot):
                os.remove(shot)
            voip.send_signal(signal.SIGUSR1)
            self.assertTrue(wait_for(lambda: os.path.exists(shot), 5), self.prog.output()[-500:])
            with open(shot, "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", head[16:24]), (540, 960))
        time.sleep(0.3)
        self.assertIsNone(voip.poll(), "SIGUSR1 ended the program")

    def test_zz_signals(self):
        voip = self.prog.voip
        voip.send_signal(signal.SIGINT)
        self.assertTrue(wait_for(lambda: "VOIP: ###### SIGINT" in self.prog.output(), 3))
        time.sleep(0.3)
        self.assertIsNone(voip.poll(), "SIGINT ended the program")
        voip.send_signal(signal.SIGTERM)
        voip.wait(5)
        self.assertEqual(voip.returncode, -signal.SIGTERM)


class SyslogServerTest(unittest.TestCase):
    """With a syslog server in the stored configuration the log upkeep
    connects to it (the line format is the unit and peer tests' part: this
    build sends no line at start)."""

    @classmethod
    def setUpClass(cls):
        cls.prog = Started(run_seconds=3.5, cfg_text="Flag=1234&CheckSum=0&P207=127.0.0.1&P208=2&end")

    @classmethod
    def tearDownClass(cls):
        cls.prog.stop()

    def test_log_socket_is_connected_to_the_server(self):
        self.assertIn(("127.0.0.1", 514), self.prog.udp_peers())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--voip", required=True)
    parser.add_argument("--daemon", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.voip = os.path.abspath(ARGS.voip)
    ARGS.daemon = os.path.abspath(ARGS.daemon)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
