#!/usr/bin/env python3
"""The device's web pages as the program serves them, in a network namespace
of its own (the server listens on the fixed ports 8888 and 443): curl over every
page and form save, then headless Chromium through the pages, with a PNG
screenshot of each navigation page kept in --shots."""

import argparse
import base64
import glob
import os
import re
import shutil
import subprocess
import sys
import unittest

import program
from program import BOARD, SKIP, Program, answers, in_namespace, parse, wait_for

ARGS = None
BASE = "http://127.0.0.1:8888"
NAV = ["index.htm", "account.htm", "network.htm", "phone.htm", "programmable.htm", "management.htm",
       "security.htm", "tls_certs.htm", "message.htm", "users.asp"]


def curl(*args):
    return program.curl(*args, encoding="utf-8")


def status(text):
    return int(text.split(" ", 2)[1]) if text.startswith("HTTP/") else 0


class Device(Program):
    """The stand-in daemon and voip in a fresh device root holding the built pages."""

    def __init__(self):
        super().__init__(ARGS, "zvp", 200, dirs=["tmp", "host", "dev", "etc_ro"], files=BOARD, start=False)
        try:
            shutil.copytree(ARGS.web, self.path("etc_ro/web"))
            self.start()
        except BaseException:
            self.stop()
            raise

    def stored(self):
        return program.text(self.path("tmp/cfg.bin"))


class Pages(unittest.TestCase):
    """One program for all checks, in this order (the last one changes the password)."""

    @classmethod
    def setUpClass(cls):
        cls.prog = Device()
        if not wait_for(lambda: answers(8888), 20):
            out = cls.prog.output()
            cls.prog.stop()
            raise RuntimeError("no web server on 8888\n" + out[-2000:])
        cls.driver = None
        cls.shots = ARGS.shots
        os.makedirs(cls.shots, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        if cls.driver is not None:
            cls.driver.quit()
        cls.prog.stop()

    def get(self, path, login="admin:vesko", *more):
        return curl("-u", login, *more, BASE + path)

    # ---- curl -------------------------------------------------------------------

    def test_1_every_page_answers_filled(self):
        for page in NAV + ["contacts_preview.htm", "upgrade.htm", "save_directory.htm"]:
            got = self.get("/" + page)
            self.assertEqual(status(got), 200, page + "\n" + got[:300])
            self.assertNotIn("<%", got, page)
            self.assertIn("</html>", got, page)
        got = curl("-L", "-u", "admin:vesko", "-o", "/dev/null", "-w", "%{url_effective}", BASE + "/")
        self.assertTrue(got.endswith("/index.htm"), got)
        # Every download the page offers is there (the module keeps no log file and no phone book).
        links = re.findall(r'href="(/download[^"]*)"', self.get("/management.htm"))
        self.assertTrue(links)
        for link in links:
            got = curl("-u", "admin:vesko", "-o", "/dev/null", "-w", "%{http_code}", BASE + link)
            self.assertEqual(got, "200", link)
        got = self.get("/index.htm", "user:5820")  # the other default login
        self.assertIn("Unregistered", got)
        # The status sources of other parts: free memory of the machine's
        # meminfo, the DSP versions after the program's own.
        self.assertGreater(int(re.search(r"<td>Free memory</td><td>(\d+) KB<", got).group(1)), 0)
        self.assertRegex(re.search(r"<td>Versions</td><td>(.*?)</td>", got).group(1), r"<br>DSP--\d+\.\d+\.\d+\(Patch ")
        self.assertIn("<!--", got)  # the VPN block stays hidden
        for path, kind in [("/style.css", "text/css"), ("/pages.js", "javascript"), ("/img/logo.jpg", "image/jpeg")]:
            got = curl("-u", "admin:vesko", "-o", "/dev/null", "-w", "%{http_code} %{content_type}", BASE + path)
            self.assertTrue(got.startswith("200 ") and kind in got, path + " " + got)

    def test_2_each_form_save_stores_and_shows_its_page(self):
        cases = [  # form page, body, stored text or None
            ("account.htm", "P35=4711&P3=Desk%20one", "&P35=4711"),
            ("network.htm", "P30=127.0.0.5", "&P30=127.0.0.5"),
            ("phone.htm", "P8951=Hello", "&P8951=Hello"),
            ("management.htm", "P192=127.0.0.7%2Ffw", "&P192=127.0.0.7/fw"),
            ("security.htm", "P8682=guest", "&P8682=guest"),
            ("programmable.htm", "P42300=100", None),  # stored only on phones
            ("message.htm", "P58100=0&P58101=100&P58102=hi", None),
        ]
        for page, body, stored in cases:
            found = re.search(r'<form method="post" action="([^"]+)">', self.get("/" + page))
            self.assertTrue(found, page)
            action = found.group(1)
            got = self.get(action, "admin:vesko", "--data", body)
            self.assertEqual(status(got), 200, action + "\n" + got[:400])
            self.assertIn('id="saved"', got, action)
            self.assertIn('href="/%s"' % page, got, action)
            self.assertNotIn("<%", got)
            if stored:
                self.assertIn(stored + "&", self.prog.stored(), action)

    # ---- Chromium -----------------------------------------------------------------

    def browser(self):
        if Pages.driver is None:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
            opts = webdriver.ChromeOptions()
            for a in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                      "--window-size=1024,900", "--no-first-run", "--disable-extensions",
                      "--disable-background-networking", "--disable-component-update",
                      "--user-data-dir=" + os.path.join(self.prog.dir, "chromium")]:
                opts.add_argument(a)
            opts.binary_location = shutil.which("chromium")
            opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
            Pages.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=opts)
            Pages.driver.set_page_load_timeout(20)
            Pages.driver.execute_cdp_cmd("Network.enable", {})
            self.login("admin", "vesko")
        return Pages.driver

    def login(self, user, password):
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        Pages.driver.execute_cdp_cmd("Network.setExtraHTTPHeaders",
                                     {"headers": {"Authorization": "Basic " + token}})

    def open(self, page):
        d = self.browser()
        d.get(BASE + "/" + page)
        wait_for(lambda: d.execute_script("return document.readyState") == "complete", 10)
        return d

    def console_errors(self):
        return [e for e in Pages.driver.get_log("browser") if e.get("level") == "SEVERE"]

    def test_3_every_page_opens_without_errors(self):
        for page in NAV:
            d = self.open(page)
            self.assertEqual(self.console_errors(), [], page)
            self.assertTrue(d.find_elements("css selector", ".nav a.on"), page)
            d.save_screenshot(os.path.join(self.shots, page.replace(".", "_") + ".png"))
        self.assertEqual(len(glob.glob(os.path.join(self.shots, "*.png"))), len(NAV))

    def test_4_display_name_survives_the_round_trip(self):
        name = '<b>"x"&'
        d = self.open("account.htm")
        field = d.find_element("id", "name1")
        field.clear()
        field.send_keys(name)
        field.submit()
        wait_for(lambda: "save_account.htm" in d.current_url, 10)
        self.assertTrue(d.find_elements("id", "saved"), d.page_source[:500] + self.prog.output()[-3000:])
        d.find_element("id", "back").click()
        wait_for(lambda: d.current_url.endswith("/account.htm"), 10)
        self.assertEqual(d.find_element("id", "name1").get_attribute("value"), name)
        self.assertIn("&P3=" + name + "&", self.prog.stored())
        # The password field came back masked and kept the stored value.
        self.assertIn("&P34=&", self.prog.stored())
        self.assertEqual(self.console_errors(), [])

    def test_5_daylight_saving_keeps_its_choice(self):
        d = self.open("network.htm")
        now = d.find_element("id", "dst1").is_selected()
        want = "dst0" if now else "dst1"
        d.find_element("id", want).click()
        d.find_element("id", want).submit()
        wait_for(lambda: "save_network.htm" in d.current_url, 10)
        d = self.open("network.htm")
        self.assertTrue(d.find_element("id", want).is_selected())
        self.assertIn("&P75=%d&" % (0 if now else 1), self.prog.stored())

    def test_5a_pages_of_another_site_change_nothing(self):
        # Another site, opened in the browser that is logged in to the device.
        site = os.path.join(self.prog.dir, "othersite")
        os.makedirs(site)
        pages = {
            "form.htm": '<form id="f" method="post" action="%s/save_account.htm">'
                        '<input name="P3" value="crosssite"></form>'
                        '<script>document.getElementById("f").submit()</script>' % BASE,
            "go.htm": '<script>location = "%s/reboot_phone.htm"</script>' % BASE,
        }
        for name, text in pages.items():
            with open(os.path.join(site, name), "w") as f:
                f.write(text)
        server = subprocess.Popen([sys.executable, "-m", "http.server", "8000", "--bind", "127.0.0.2",
                                   "--directory", site], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_for(lambda: program.listening("127.0.0.2", 8000), 10))
            d = self.browser()
            out = self.prog.output
            refused = out().count("WEBS: refused a request from another site")
            reboots = out().count("Need reboot type")
            for n, page in enumerate(pages, 1):
                d.get("http://127.0.0.2:8000/" + page)
                self.assertTrue(wait_for(lambda: out().count("WEBS: refused a request from another site") ==
                                         refused + n, 10), page + "\n" + out()[-2000:])
            self.assertNotIn("&P3=crosssite&", self.prog.stored())
            self.assertEqual(out().count("Need reboot type"), reboots)
        finally:
            server.kill()
            server.wait(10)

    def test_6_undersized_image_ends_on_the_failure_page(self):
        image = os.path.join(self.prog.dir, "img_743.bin")
        with open(image, "wb") as f:
            head = bytearray(512)
            head[16:27] = b"img_743.bin"
            f.write(head)
            f.write(b"\0" * (5242880 - 512))
        d = self.open("management.htm")
        form = d.find_element("id", "fw_form")
        form.find_element("css selector", "input[type=file]").send_keys(image)
        form.submit()
        wait_for(lambda: "update_" in d.page_source, 30)
        # The answer to "/upgrade_upload" is the failure page's text.
        self.assertIn('id="update_fail"', d.page_source, d.page_source[:500])

    def test_7_configuration_backup_downloads(self):
        d = self.open("management.htm")
        where = os.path.join(self.prog.dir, "downloads")
        os.makedirs(where)
        d.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": where})
        d.find_element("id", "cfg_backup").click()
        path = os.path.join(where, "cfg.bin")
        self.assertTrue(wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 15),
                        os.listdir(where))
        with open(path, "rb") as f:
            self.assertTrue(f.read().startswith(b"Flag="))

    def test_8_logout_lands_on_the_status_page(self):
        d = self.open("phone.htm")
        d.find_element("id", "logout").click()
        wait_for(lambda: d.current_url.endswith("/index.htm"), 10)
        self.assertTrue(d.current_url.endswith("/index.htm"), d.current_url)
        self.assertIn("MAC address", d.page_source)

    def test_9_password_change(self):
        d = self.open("security.htm")

        def change(old, new):
            for ident, text in [("old_pw", old), ("new_pw", new)]:
                d.find_element("id", ident).clear()
                d.find_element("id", ident).send_keys(text)
            d.execute_script("document.getElementById('pw_result').textContent = ''")
            d.find_element("id", "pw_change").click()
            wait_for(lambda: d.find_element("id", "pw_result").text not in ("", "..."), 10)
            return d.find_element("id", "pw_result").text

        self.assertEqual(change("wrong", "n3w.pass"), "Operate error!")
        self.assertEqual(change("vesko", "bad(pw)"), "Use letters, digits and . _ ~ - only.")
        self.assertEqual(status(self.get("/index.htm")), 200)
        self.assertEqual(change("vesko", "n3w.pass"), "ok")
        self.assertEqual(status(self.get("/index.htm", "admin:vesko")), 401)
        self.assertEqual(status(self.get("/index.htm", "admin:n3w.pass")), 200)
        self.login("admin", "n3w.pass")
        self.open("index.htm")
        self.assertIn("MAC address", d.page_source)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--voip", required=True)
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--web", required=True)
    ap.add_argument("--shots", required=True)
    ARGS, rest = parse(ap)
    python = sys.executable
    if not ARGS.inside:
        if shutil.which("chromium") is None or shutil.which("chromedriver") is None:
            print("skipped: chromium and chromium-driver are not installed")
            return SKIP
        try:
            import selenium  # noqa: F401
        except ImportError:  # Debian's python3-selenium lives with the system interpreter
            python = "/usr/bin/python3"
    return in_namespace(ARGS, rest, timeout=280, python=python, verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
