"""What the Python peer tests share: running the test's cases in a network
namespace of its own, waiting for the servers it starts, stopping them,
free loopback ports, and the device root the tools run in."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

SKIP = 77


def parse(ap):
    """The test's arguments; --inside marks the run in the namespace, and
    what the parser does not know goes to unittest."""
    ap.add_argument("--inside", action="store_true")
    args, rest = ap.parse_known_args()
    args.unittest = rest
    return args


def enter(args, tools=(), timeout=200, what="a network namespace"):
    """Outside the namespace: runs this script again inside a new one and
    returns its status (SKIP without root, 1 when a tool the test starts is
    missing). Inside it: None."""
    if args.inside:
        return None
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("skipped: needs root for %s" % what)
        return SKIP
    for tool in tools:
        if shutil.which(tool) is None:
            print("%s is missing: run scripts/setup.sh" % tool)
            return 1
    return subprocess.call(["unshare", "--net", sys.executable] + sys.argv + ["--inside"], timeout=timeout)


def loopback_up(*addresses):
    """The namespace's loopback up, with further addresses on it."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for a in addresses:
        subprocess.run(["ip", "addr", "add", a, "dev", "lo"], check=True)


def run_tests(args, verbosity=1):
    r = unittest.main(argv=[sys.argv[0]] + args.unittest, exit=False, verbosity=verbosity)
    return 0 if r.result.wasSuccessful() else 1


def main(args, tools=(), timeout=200, addresses=(), loopback=True, what="a network namespace"):
    """The whole run: enter the namespace, bring up its loopback, run the cases."""
    rc = enter(args, tools, timeout, what)
    if rc is not None:
        return rc
    if loopback:
        loopback_up(*addresses)
    return run_tests(args)


def wait_for(pred, seconds, step=0.05):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if pred():
            return True
        time.sleep(step)
    return pred()


def listening(port, host="127.0.0.1"):
    try:
        socket.create_connection((host, port), 1).close()
        return True
    except OSError:
        return False


def stop(procs, timeout=10, first=signal.SIGTERM, interrupt=()):
    """Ends each process still running: `first` (SIGINT for those in
    `interrupt`, which finish their files on it), SIGKILL after `timeout` s."""
    for p in procs:
        if p is None or p.poll() is not None:
            continue
        p.send_signal(signal.SIGINT if any(p is q for q in interrupt) else first)
        try:
            p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(5)


def tool_output(test, cmd, cwd, timeout=60):
    """A tool's standard output; a status other than 0 fails the test with
    what it printed."""
    r = subprocess.run(list(cmd), cwd=cwd, capture_output=True, timeout=timeout)
    out = r.stdout.decode("latin-1")
    test.assertEqual(r.returncode, 0, out + r.stderr.decode("latin-1"))
    return out


def device_root(base, dirs=("tmp", "host", "zvfs", "zvcfg"), mac=None):
    """base/devroot with its folders and, when given, the MAC address file."""
    root = os.path.join(base, "devroot")
    for d in dirs:
        os.makedirs(os.path.join(root, d))
    if mac is not None:
        with open(os.path.join(root, "host", "mac"), "w") as f:
            f.write(mac + "\n")
    return root


def write_cfg(root, pairs):
    """The stored configuration "/tmp/cfg.bin" holding the P-key pairs (bytes)."""
    cfg = b"Flag=1234&CheckSum=0&" + pairs + b"&end"
    with open(os.path.join(root, "tmp", "cfg.bin"), "wb") as f:
        f.write(cfg + b"\0" * (16384 - len(cfg)))


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def free_base(count=8):
    """An even UDP port with the `count` from it free on loopback."""
    for _ in range(50):
        base = free_port() & ~1
        socks = []
        try:
            for p in range(base, base + count):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                socks.append(s)
                s.bind(("127.0.0.1", p))
            return base
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free port range")
