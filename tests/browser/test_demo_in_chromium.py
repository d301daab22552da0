"""The demo as a newcomer meets it: scripts/run.sh (without installing or building) brings up MariaDB, the
origin and the service; its printed URLs answer what they promise; headless Chromium decodes every picture of
the demo gallery at its expected size; a stop signal ends everything the demo started."""
import ctypes
import http.client
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import pictures  # noqa: E402

BUILD_DIR = os.environ.get("BUILD_DIR", "")
CHROMIUM = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
MARIADB = shutil.which("mariadbd", path=os.environ.get("PATH", "") + ":/usr/sbin")
SCREENSHOT = os.environ.get("SCREENSHOT") or os.path.join(os.getcwd(), "demo-gallery.png")
START_SECONDS = 240  # below the ctest time-out, so that a demo that does not come up is still stopped here


def as_from_a_terminal():
    """In the child before exec: Ctrl-C's signal not ignored, and SIGTERM when this test process dies."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def chromium(*args, timeout=120):
    profile = tempfile.mkdtemp(prefix="imageserver-chromium.")
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses to start as root otherwise
    try:
        return subprocess.run([CHROMIUM, *flags, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=timeout, check=True).stdout.decode()
    finally:
        shutil.rmtree(profile, ignore_errors=True)


@unittest.skipUnless(BUILD_DIR, "BUILD_DIR is not set")
@unittest.skipUnless(MARIADB, "MariaDB is not installed")
class Demo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="imageserver-demo-test.")
        env = dict(os.environ, BUILD_DIR=BUILD_DIR, DEMO_NO_BUILD="1", DEMO_DIR=cls.dir)
        cls.stderr = open(os.path.join(cls.dir, "stderr.log"), "wb")
        # Its own process group, as a terminal's foreground job.
        cls.proc = subprocess.Popen([os.path.join(ROOT, "scripts", "run.sh")], env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=cls.stderr, start_new_session=True,
                                    preexec_fn=as_from_a_terminal)
        lines = queue.Queue()
        cls.reader = threading.Thread(target=lambda: [lines.put(l.decode()) for l in cls.proc.stdout], daemon=True)
        cls.reader.start()
        cls.printed = []
        deadline = time.monotonic() + START_SECONDS
        # run.sh prints its URLs once everything answers.
        while not any("Ctrl-C" in line for line in cls.printed) and time.monotonic() < deadline:
            try:
                cls.printed.append(lines.get(timeout=max(0.1, deadline - time.monotonic())))
            except queue.Empty:
                pass
        if not any("Ctrl-C" in line for line in cls.printed):
            cls.stop()
            raise RuntimeError("the demo did not start (or port 6001 stayed taken): " + cls.log())

    @classmethod
    def stop(cls):
        if cls.proc.poll() is None:
            os.killpg(cls.proc.pid, signal.SIGINT)  # what Ctrl-C sends to the terminal's foreground group
            try:
                cls.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                cls.proc.kill()
                cls.proc.wait(timeout=10)
        cls.reader.join(timeout=10)  # ends at end of file, once the demo's processes are gone
        if not cls.reader.is_alive():
            cls.proc.stdout.close()
        cls.stderr.close()

    @classmethod
    def log(cls):
        with open(os.path.join(cls.dir, "stderr.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    @classmethod
    def tearDownClass(cls):
        cls.stop()
        leftovers = []
        with open(os.path.join(cls.dir, "pids")) as f:
            for line in f:
                name, pid = line.split()
                try:
                    os.kill(int(pid), 0)
                    leftovers.append(name)
                except ProcessLookupError:
                    pass
        shutil.rmtree(cls.dir, ignore_errors=True)
        if leftovers:
            raise AssertionError(f"still running after Ctrl-C: {leftovers}")

    def test_printed_urls_answer_what_they_promise(self):
        checked = 0
        for line in self.printed:
            m = re.search(r"(http://127\.0\.0\.1:6001\S+).*?(?:\((\d+)x(\d+)\))?$", line.strip())
            if not m:
                continue
            url = urllib.parse.urlsplit(m.group(1))
            conn = http.client.HTTPConnection("127.0.0.1", 6001, timeout=120)
            conn.request("GET", url.path + (f"?{url.query}" if url.query else ""))
            resp = conn.getresponse()
            body = resp.read()
            conn.close()
            self.assertEqual((resp.status, resp.getheader("Content-Type")), (200, "image/webp"), m.group(1))
            if m.group(2):
                self.assertEqual(pictures.webp_size(body), (int(m.group(2)), int(m.group(3))), m.group(1))
            else:
                self.assertIsNotNone(pictures.webp_size(body), m.group(1))
            checked += 1
        self.assertGreaterEqual(checked, 5, "".join(self.printed))

    @unittest.skipUnless(CHROMIUM, "Chromium is not installed (Debian package chromium; "
                         "scripts/install-deps.sh --tests installs it)")
    def test_gallery_decodes_in_chromium(self):
        gallery = next(m.group(0) for line in self.printed
                       if (m := re.search(r"http://127\.0\.0\.1:\d+/gallery\.html", line)))
        # The page's script writes one line per picture once every picture has loaded or failed.
        dom = chromium("--dump-dom", gallery)
        results = re.search(r'<div id="results">(.*?)</div>', dom, re.S)
        self.assertIsNotNone(results, dom[-2000:])
        lines = results.group(1).replace("&amp;", "&").strip().splitlines()
        self.assertGreaterEqual(len(lines), 17, results.group(1))
        self.assertEqual([l for l in lines if not l.startswith("ok ")], [], "pictures that did not decode as expected")
        for wanted in ("/img/image/1.png 160x160", "fit=inside 300x200", "fit=scale-down 160x200"):
            self.assertTrue(any(wanted in l for l in lines), wanted)

        chromium("--hide-scrollbars", "--window-size=1300,2100", f"--screenshot={SCREENSHOT}", gallery)
        with open(SCREENSHOT, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        print(f"screenshot: {SCREENSHOT}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
