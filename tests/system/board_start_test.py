#!/usr/bin/env python3
"""Starts build/voip with the board's device nodes of the host profile in
<root>/dev/ and checks the start log of each codec kind, the key board, the
chip set-up the PCM log records, and the switch requests at start."""
import argparse
import os
import sys
import time
import unittest

from program import Program, thread_names, wait_for

ARGS = None


class Run(Program):
    """One voip in a fresh device root with the given nodes, without the daemon."""

    def __init__(self, nodes, cfg_text=None):
        super().__init__(ARGS, "zvd", None, dirs=("tmp", "dev"),
                         files={"dev/" + name: text for name, text in nodes.items()}, cfg_text=cfg_text)

    def dev(self, name):
        try:
            with open(self.path("dev/" + name)) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


class BoardStartTest(unittest.TestCase):
    # Every kind runs at once; each case reads its own program's log.
    KINDS = {"absent": {}, "nochip": {"pcm0": "nochip", "expand": ""},
             "cx20709": {"pcm0": "cx20709", "expand": ""}, "aic3100": {"pcm0": "aic3100"},
             # keys scripted from the first scan on: two presses of 1 s, one after the other
             "keys": {"pcm0": "nochip", "expand": "", "expand.keys": "210 1000\n0 500\n41 1000\n0 100\n"}}

    @classmethod
    def setUpClass(cls):
        cls.runs = {k: Run(n) for k, n in cls.KINDS.items()}
        cls.vlan = Run({"pcm0": "nochip"}, cfg_text="Flag=1234&CheckSum=0&P51=100&end")
        cls.started = time.monotonic()
        for r in list(cls.runs.values()) + [cls.vlan]:
            wait_for(lambda: "------[OSS_InitSystem][" in r.output(), 20)

    @classmethod
    def tearDownClass(cls):
        for r in list(cls.runs.values()) + [cls.vlan]:
            r.stop()

    def assertInOrder(self, out, expected):
        pos = 0
        for line in expected:
            i = out.find(line, pos)
            self.assertGreaterEqual(i, 0, "missing or out of order: %r\n--- output ---\n%s" % (line, out))
            pos = i + len(line)

    def test_start_log_per_codec_kind(self):
        expected = {
            "absent": ["\nNO  snd soc detected !\n", "Open /dev/pcm0 failed!\n", "init pcm_slic fail!!!\n",
                       "Can't open KEYPAD device.\n", "init keypad fail!!!\n"],
            "nochip": ["###### Set Kernel Device Type 1 ######\n", "###### Get Kernel Device Type 1 ######\n",
                       "\nNO  snd soc detected !\n", "init pcm_slic OK !!!\n", "init keypad OK !!!\n"],
            "cx20709": ["\nCX20709 soc detected !\n", "######restart 20709, ret 0\n", "Set Soc 20709 succeed\n",
                        "init pcm_slic OK !!!\n", "init keypad OK !!!\n"],
            "aic3100": ["\naic31xx soc detected !\n", "\naic31xx_read Reg 36 ADC flag [",
                        "\naic31xx_read Reg 37 DAC flag [", "Set Soc 3100 succeed\n", "init pcm_slic OK !!!\n",
                        "Can't open KEYPAD device.\n", "init keypad fail!!!\n"],
        }
        for kind, lines in expected.items():
            with self.subTest(kind=kind):
                out = self.runs[kind].output()
                self.assertInOrder(out, ["CfgProc ...\n"] + lines + ["Syslog Task Start...\n"])
        self.assertNotIn("Open /dev/pcm0 failed!", self.runs["nochip"].output())

    def test_pcm_log_of_the_chip_set_up(self):
        def requests(kind, number):
            return [l.split(" ", 2)[2] for l in self.runs[kind].dev("pcm0.log") if l.split(" ")[1] == number]
        ti = requests("aic3100", "40")
        # The line process opens the device again at its start: the first set-up only.
        if ti.count("w 1 1") > 1:
            ti = ti[:ti.index("w 1 1", ti.index("w 1 1") + 1)]
        self.assertTrue(ti[0].startswith("r 5 "), ti[:3])
        self.assertEqual(ti[1:5], ["w 1 1", "w 4 7", "w 5 147", "w 6 14"])
        page1 = ti.index("w 0 1")
        self.assertNotIn("w 0 0", ti[:page1])
        self.assertEqual(ti.count("w 0 1"), 1)
        self.assertEqual(requests("cx20709", "22")[0], "4101 9")
        self.assertEqual(requests("cx20709", "33")[:1], ["0"])
        self.assertEqual(requests("cx20709", "35")[:1], [str(0x20709)])
        self.assertEqual(self.runs["nochip"].dev("pcm0.log")[0].split(" ", 1)[1], "34 1")

    def test_module_keys_are_reported_once_at_their_release(self):
        run = self.runs["keys"]
        self.assertTrue(wait_for(lambda: "Dial BLF_11\n" in run.output(), 10), run.output())
        out = run.output()
        self.assertInOrder(out, ["FXS Call Control Process Start...\r\n", "############# ReOpen PCM OK !!!\n",
                                 "Dial BLF_1\n", "Dial BLF_11\n"])
        self.assertEqual(out.count("Dial BLF_1\n"), 1)
        self.assertEqual(out.count("Dial BLF_11\n"), 1)
        self.assertIn("L2CallPro", thread_names(run.voip.pid))

    def test_switch_requests_at_start(self):
        self.assertIn("======adapt Expasion Vlan id is 3182 \n", self.runs["nochip"].output())
        self.assertEqual(self.runs["nochip"].dev("eth0.switch")[:1], ["2307 6 3182 4390978"])
        self.assertIn("======adapt Expasion Vlan id is 100 \n", self.vlan.output())
        # The link's downlink port (register 1962) is switched by the announcements beside these.
        vlan = lambda: [l for l in self.vlan.dev("eth0.switch") if " 1962 " not in l]
        self.assertEqual(vlan(), ["2307 6 100 4390978"])   # ranges come 8 s later
        ranges = ["2320 0 1024 2048", "2320 0 2048 3072", "2320 0 3072 4096"]
        self.assertTrue(wait_for(lambda: vlan()[1:] == ranges, 12), self.vlan.dev("eth0.switch"))
        self.assertGreater(time.monotonic() - self.started, 7.0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--voip", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.voip = os.path.abspath(ARGS.voip)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
