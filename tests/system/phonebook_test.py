#!/usr/bin/env python3
"""The maintenance word "phonebook" (the off-hook auto-dial setting of
channel 0) fetches the remote phone books from nginx, in a namespace of its
own (root; skips otherwise). Phone book 0 is served, phone book 1 answers 404:
the first is stored and printed, the second stores nothing and leaves the
first one's file alone. The word is read once the program has run 30 s."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import socket
import unittest

import program
from program import MAC, Program, in_namespace, parse, wait_for

ARGS = None
PORT = 8081
BOOK = "<?xml version=\"1.0\"?>\n<AddressBook><Contact><Name>Ann</Name><Phone>4711</Phone></Contact></AddressBook>\n"


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class PhoneBook(unittest.TestCase):
    def setUp(self):
        self.srv = tempfile.mkdtemp(prefix="zvb")
        os.chmod(self.srv, 0o755)
        os.makedirs(os.path.join(self.srv, "www"))
        with open(os.path.join(self.srv, "www", "pb.xml"), "w") as f:
            f.write(BOOK)
        for p in (self.srv, os.path.join(self.srv, "www")):
            os.chmod(p, 0o755)
        os.chmod(os.path.join(self.srv, "www", "pb.xml"), 0o644)
        self.access = os.path.join(self.srv, "access.log")
        conf = os.path.join(self.srv, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""pid %(d)s/nginx.pid;
error_log %(d)s/error.log;
events { worker_connections 16; }
http {
  access_log %(d)s/access.log;
  client_body_temp_path %(d)s/body; proxy_temp_path %(d)s/proxy; fastcgi_temp_path %(d)s/fcgi;
  uwsgi_temp_path %(d)s/uwsgi; scgi_temp_path %(d)s/scgi;
  server { listen 127.0.0.1:%(p)d; root %(d)s/www; }
}
""" % {"d": self.srv, "p": PORT})
        self.nginx = subprocess.Popen(["nginx", "-c", conf, "-p", self.srv, "-g", "daemon off;"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_for(lambda: listening(PORT), 10), "nginx does not listen")
        cfg = ("Flag=1234&CheckSum=0&P4210=phonebook&P4401=http://127.0.0.1:%d/pb.xml"
               "&P4402=http://127.0.0.1:%d/gone.xml&end" % (PORT, PORT))
        self.prog = Program(ARGS, "zvb", 100, files=MAC, cfg_text=cfg)

    def tearDown(self):
        self.prog.stop()
        self.nginx.terminate()
        self.nginx.wait(10)
        subprocess.run(["rm", "-rf", self.srv], check=False)

    def requests(self):
        if not os.path.exists(self.access):
            return []
        return re.findall(r'"GET (\S+) HTTP/1\.[01]" (\d+)', program.text(self.access))

    def test_served_book_is_stored_and_missing_one_is_not(self):
        # The word is read each second once the program has run 30 s; after
        # the pass it is still read (it stays set) and nothing more is fetched.
        after = lambda: self.prog.output().partition("URL gone.xml)")[2]
        self.assertTrue(wait_for(lambda: "do_call_test: Flag:2\n" in after(), 60), self.prog.output()[-3000:])
        out = self.prog.output()
        self.assertEqual(self.requests(), [("/pb.xml", "200"), ("/gone.xml", "404")])
        self.assertIn("\r\nRemotePhoneBookURL 0 Success!!!!!!\n", out)
        self.assertNotIn("RemotePhoneBookURL 1 Success", out)
        self.assertIn(BOOK, out)  # the stored file printed
        with open(self.prog.path("tmp/rpb.ram")) as f:
            self.assertEqual(f.read(), BOOK)
        self.assertIn("&P4210=phonebook&", program.text(self.prog.path("tmp/cfg.bin")))


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--voip", required=True)
    ap.add_argument("--daemon", required=True)
    ARGS, rest = parse(ap)
    return in_namespace(ARGS, rest, timeout=150, tools=("nginx",), verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
