"""What the Python system tests share: waiting for a condition, the program
(the stand-in daemon and voip) in a fresh device root, and the run of a
test's cases in a network namespace of its own."""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

SKIP = 77
MAC = {"host/mac": "00:11:22:33:44:55\n"}
# The key board and a PCM device without a codec chip.
BOARD = {**MAC, "dev/pcm0": "nochip\n", "dev/expand": ""}


def wait_for(pred, seconds, step=0.05):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if pred():
            return True
        time.sleep(step)
    return pred()


def read(path):
    """A file's bytes; none while it does not exist."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def text(path):
    return read(path).decode("latin-1")


def answers(port):
    """Something on the loopback port answers an HTTP request."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            return s.recv(64).startswith(b"HTTP/")
    except OSError:
        return False


def listening(host, port):
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False


def curl(*args, encoding="latin-1"):
    """The whole answer, head first."""
    r = subprocess.run(["curl", "-s", "-i", "--max-time", "10"] + list(args), capture_output=True, timeout=20)
    return r.stdout.decode(encoding, "replace")


def thread_names(pid):
    names = []
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, tid, "comm")) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def png_pixels(path):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width, height, kind = 8, b"", 0, 0, 2
    while at < len(data):
        n, tag = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if tag == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and kind in (2, 6)
        elif tag == b"IDAT":
            idat += body
        at += 12 + n
    bpp = 3 if kind == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    rows = []
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


class Program:
    """voip in a fresh device root below a folder of its own, beside the
    stand-in daemon unless daemon_seconds is None: voip's output in voip.out,
    the daemon's record in daemon_log. files: device root paths and their
    text or bytes; cfg_text: a stored configuration. start=False leaves the
    start to the caller (for what must run first)."""

    def __init__(self, args, prefix, daemon_seconds, dirs=("tmp", "host"), files=None, cfg_text=None,
                 daemon_log="daemon.log", start=True):
        self.args = args
        self.daemon_seconds = daemon_seconds
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.root = os.path.join(self.dir, "devroot")
        for d in dirs:
            os.makedirs(os.path.join(self.root, d))
        for name, data in (files or {}).items():
            with open(self.path(name), "wb" if isinstance(data, bytes) else "w") as f:
                f.write(data)
        if cfg_text is not None:
            data = cfg_text.encode()
            with open(self.path("tmp/cfg.bin"), "wb") as f:
                f.write(data + b"\0" * (16384 - len(data)))
        self.out_path = os.path.join(self.dir, "voip.out")
        self.daemon_log = os.path.join(self.dir, daemon_log)
        self.daemon = None
        self.voip = None
        self.out = None
        if start:
            self.start()

    def path(self, name):
        return os.path.join(self.root, name)

    def start(self):
        self.out = open(self.out_path, "wb")
        try:
            if self.daemon_seconds is not None:
                self.daemon = subprocess.Popen(
                    [self.args.daemon, "--root", self.root, "--log", self.daemon_log, "--max-seconds",
                     str(self.daemon_seconds)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
                if not wait_for(lambda: os.path.exists(self.path("tmp/deamon")), 5):
                    raise RuntimeError("stand-in daemon does not listen")
            self.voip = subprocess.Popen([self.args.voip], cwd=self.dir, stdin=subprocess.DEVNULL,
                                         stdout=self.out, stderr=subprocess.STDOUT)
        except BaseException:
            self.stop()
            raise

    def output(self):
        return text(self.out_path)

    def stop(self):
        for p in (self.voip, self.daemon):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait(10)
        if self.out is not None:
            self.out.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def parse(ap):
    """The test's arguments and the rest, for unittest; --inside marks the
    run in the namespace."""
    ap.add_argument("--inside", action="store_true")
    return ap.parse_known_args()


def in_namespace(args, rest, timeout, tools=(), multicast=False, python=None, verbosity=1):
    """Outside the namespace: this script again inside a new one, its status
    (SKIP without root, 1 when a tool the test starts is missing). Inside:
    the loopback up (with the multicast route for the link's groups) and the
    cases run."""
    if not args.inside:
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("skipped: needs root for a network namespace")
            return SKIP
        for tool in tools:
            if shutil.which(tool) is None:
                print("%s is missing: run scripts/setup.sh" % tool)
                return 1
        return subprocess.call(["unshare", "--net", python or sys.executable, os.path.abspath(sys.argv[0])] +
                               sys.argv[1:] + ["--inside"], timeout=timeout)
    up = "ip link set lo up"
    if multicast:
        up += " && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"
    subprocess.run(up, shell=True, check=True)
    r = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=verbosity)
    return 0 if r.result.wasSuccessful() else 1
