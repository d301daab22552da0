"""Run by test_download_guard.py inside a fresh network namespace (unshare --net): only a loopback interface
and a dummy one holding 10.0.0.1 and 169.254.169.254 (or the loopback holding them too), no route out. An origin listens there; the service
refuses both addresses with download.deny_private, and reaches them once download.allow names them.
Exit status 0: passed, 77: the namespace could not be set up, anything else: failed."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ops_support import PORT, PrivateMariaDB, http_get, service_config  # noqa: E402
from harness import Helper, Service  # noqa: E402
import pictures  # noqa: E402

ADDRESSES = {"10.0.0.1": "a private address", "169.254.169.254": "a link-local address"}


def set_up_interfaces():
    # A namespace that can still reach another machine would defeat the purpose: there must be no route out.
    # The addresses go on a dummy interface, or on this namespace's own loopback where the kernel has no
    # dummy interfaces (either way they never leave it).
    def run(*command):
        return subprocess.run(command, capture_output=True).returncode == 0

    if not run("ip", "link", "set", "lo", "up"):
        print("cannot bring up lo")
        sys.exit(77)
    device = "guard0" if run("ip", "link", "add", "guard0", "type", "dummy") else "lo"
    for address in ADDRESSES:
        if not run("ip", "addr", "add", f"{address}/32", "dev", device):
            print(f"cannot put {address} on {device}")
            sys.exit(77)
    if device != "lo" and not run("ip", "link", "set", device, "up"):
        print(f"cannot bring up {device}")
        sys.exit(77)
    routes = subprocess.run(["ip", "route", "show", "default"], capture_output=True, text=True).stdout.strip()
    if routes:
        print("this namespace has a default route:", routes)
        sys.exit(77)


class PrivateAddresses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="imageserver-guard-ns.")
        cls.db = PrivateMariaDB(cls.work)
        with open(os.path.join(cls.work, "p.png"), "wb") as f:
            f.write(pictures.png())
        cls.origin = Helper("origin.py", cls.work, "--host", "0.0.0.0")
        for row, address in enumerate(ADDRESSES, start=1):
            cls.db.insert("web_ad", "image", row, f"http://{address}:{cls.origin.port}/p.png")

    @classmethod
    def tearDownClass(cls):
        cls.origin.stop()
        cls.db.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_refused_and_then_allowed(self):
        port = self.origin.port
        with Service(service_config(self.db.settings(), "download:\n  deny_private: true\n")) as service:
            for row, (address, kind) in enumerate(ADDRESSES.items(), start=1):
                self.assertEqual(http_get(PORT, f"/img/ad/{row}.png", timeout=30)[0], 400, address)
                self.assertTrue(service.wait_for_log(f"refused to connect to {address}:{port}: {kind}"),
                                service.log())
        allow = '  allow: ["10.0.0.0/8", "169.254.169.254/32"]\n'
        with Service(service_config(self.db.settings(), "download:\n  deny_private: true\n" + allow)):
            for row, address in enumerate(ADDRESSES, start=1):
                self.assertEqual(http_get(PORT, f"/img/ad/{row}.png", timeout=30)[0], 200, address)


if __name__ == "__main__":
    set_up_interfaces()
    unittest.main()
