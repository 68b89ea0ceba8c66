#!/usr/bin/env python3
"""The line process alone through tools/linedrive: its command lines and the
recorders' "-> NAME EVENT LEN HEX" lines stay stable."""
import argparse
import subprocess
import sys
import unittest

ARGS = None


def drive(script, *args):
    r = subprocess.run([ARGS.linedrive, *args], input=script, capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout


class LinedriveTest(unittest.TestCase):
    def test_module_key_and_key_request(self):
        rc, out = drive("key 210\ntick 10\nkey 0\ntick 10\nuri key 5\nstate\n")
        self.assertEqual(rc, 0, out)
        lines = out.splitlines()
        self.assertIn("-> ExpMPro 4611 4 00000000", lines)
        self.assertEqual(lines.index("Dial BLF_1") + 1, lines.index("-> ExpMPro 4611 4 00000000"))
        self.assertIn("-> LCMEntry 3 8 0000000005003c00", lines)
        self.assertIn("= 1", lines)
        self.assertIn("state 0 0x0", lines)

    def test_adapter_hook_reaches_the_idle_line(self):
        rc, out = drive("state\nhook 1\ntick 100\nsend 291 0 0\nsend 0x100 4 0\n", "--profile", "adapter",
                        "--set", "P252=800")
        self.assertEqual(rc, 0, out)
        self.assertIn("state 0 0x80", out.splitlines())
        self.assertIn("FXS Chn 0  Off Hook, tick ", out)
        # off-hook in the idle state: call control chooses the account, the screen hears "handset"
        self.assertIn("-> CallCtlPro 256 12 00000000ffffffff00000000", out.splitlines())
        self.assertIn("-> LCMEntry 338 4 02000000", out.splitlines())
        self.assertIn("FXSCall: Chn 0 ForceRelease!\n", out)
        self.assertIn("FXSCall:Chn 4 illegl,event 0x100\n", out)

    def test_adapter_dials_through_the_digit_map_stand_in(self):
        rc, out = drive("hook 1\ntick 100\nsend 258 0 0 1 0 0 0\nsend 3 0 0 1 100\nsend 3 0 0 2 100\nstate\n",
                        "--profile", "adapter", "--digits", "2")
        self.assertEqual(rc, 0, out)
        lines = out.splitlines()
        self.assertIn("call MSDspChnActive 0", lines)
        self.assertIn("call MSDspReqStopTone 0 31", lines)
        dial = [l for l in lines if l.startswith("-> CallCtlPro 295 48 ")]
        self.assertEqual(len(dial), 1, out)
        self.assertTrue(dial[0].split()[4].startswith("000000003132" + "00" * 40), dial[0])
        self.assertIn("state 0 0x81", lines)

    def test_bad_arguments(self):
        for args in (["--profile", "toaster"], ["--digits", "x"], ["--cc"]):
            r = subprocess.run([ARGS.linedrive, *args], capture_output=True, text=True, timeout=10)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn("usage: linedrive", r.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--linedrive", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
