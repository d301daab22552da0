"""download.deny_private on the real service: downloads to loopback addresses (also after name resolution and
after a redirect from an allowed origin) are refused before any connection and logged as download failures
(400); download.allow admits the test origin. Private and link-local addresses (10.0.0.1, 169.254.169.254)
are tried only inside a network namespace of the test's own, on a dummy interface that holds them, so that
no packet can leave the machine; without the means to make one that part is skipped."""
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

GUARD = "download:\n  deny_private: true\n"
NAMESPACE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guard_in_namespace.py")


def origin_connections(port):
    """Connections the origin has accepted so far (each question is one more)."""
    return int(http_get(port, "/count")[2])


class DownloadGuard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="imageserver-guard.")
        cls.db = PrivateMariaDB(cls.work)
        with open(os.path.join(cls.work, "p.png"), "wb") as f:
            f.write(pictures.png())
        cls.origin = Helper("origin.py", cls.work)  # 127.0.0.1: refused
        cls.allowed = Helper("origin.py", cls.work, "--host", "127.0.0.2")  # admitted by download.allow
        a, b = cls.origin.port, cls.allowed.port
        cls.rows = {
            1: f"http://127.0.0.1:{a}/p.png",
            2: f"http://[::1]:{a}/p.png",
            3: f"http://localhost:{a}/p.png",
            4: f"http://127.0.0.2:{b}/p.png",
            5: f"http://127.0.0.2:{b}/redirect-to?url=http://127.0.0.1:{a}/p.png",
        }
        for row, url in cls.rows.items():
            cls.db.insert("web_ad", "image", row, url)

    @classmethod
    def tearDownClass(cls):
        cls.origin.stop()
        cls.allowed.stop()
        cls.db.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_loopback_refused_before_connecting_and_the_allowed_origin_admitted(self):
        a = self.origin.port
        before = origin_connections(a)
        extra = GUARD + '  allow: ["127.0.0.2/32"]\n'
        with Service(service_config(self.db.settings(), extra)) as service:
            cases = [
                (1, 400, f"refused to connect to 127.0.0.1:{a}: a loopback address"),
                (2, 400, f"refused to connect to [::1]:{a}: a loopback address"),
                (3, 400, f":{a}: a loopback address"),  # localhost: checked on what the name resolved to
                (4, 200, None),
                (5, 400, f"refused to connect to 127.0.0.1:{a}: a loopback address"),  # the redirect's target
            ]
            for row, status, refusal in cases:
                with self.subTest(row=row, url=self.rows[row]):
                    self.assertEqual(http_get(PORT, f"/img/ad/{row}.png", timeout=30)[0], status)
                    failures = [m for m in service.log_messages() if m.startswith("下载图片失败")]
                    if refusal:
                        self.assertTrue(failures and failures[-1].endswith(refusal), service.log())
                        self.assertTrue(failures[-1].startswith(f'下载图片失败 Get "{self.rows[row]}": '))
            self.assertEqual(len([m for m in service.log_messages() if m.startswith("下载图片失败")]), 4)
        self.assertEqual(origin_connections(a), before + 1)  # only the question: no download reached it

    def test_a_deny_private_that_is_neither_true_nor_false_stops_the_start(self):
        # Never "not restricted": the service does not start, and says why, before it opens its port.
        for value, shown in (("yes", '"yes"'), ("on", '"on"'), ("1", '"1"'), ("'True'", '"True"'),
                             ("no", '"no"'), ("[true]", "list")):
            with self.subTest(value=value):
                service = Service(service_config(self.db.settings(), f"download:\n  deny_private: {value}\n"))
                try:
                    service.start(wait=False)
                    self.assertEqual(service.wait_exit(), 1, service.log())
                    self.assertEqual(service.log_messages()[-1],
                                     f"配置项无效 download.deny_private must be true or false, not {shown}; "
                                     "the service does not start")
                    self.assertNotIn("Server is running", service.log())
                finally:
                    service.stop()

    def test_allowed_ranges_that_take_in_everything_are_warned_of(self):
        extra = GUARD + '  allow: ["0.0.0.0/0", "::/0", "127.0.0.2/32"]\n'
        with Service(service_config(self.db.settings(), extra)) as service:
            warnings = [m for m in service.log_messages() if m.startswith("配置项警告")]
            self.assertEqual(warnings, [
                '配置项警告 download.allow: "0.0.0.0/0" takes in every IPv4 address: download.deny_private '
                'refuses none of them',
                '配置项警告 download.allow: "::/0" takes in every address: download.deny_private refuses none'])
            self.assertEqual(http_get(PORT, "/img/ad/1.png", timeout=30)[0], 200)  # as the ranges say

    def test_without_the_key_downloads_go_anywhere(self):
        with Service(service_config(self.db.settings())):
            for row in (1, 3, 5):
                self.assertEqual(http_get(PORT, f"/img/ad/{row}.png", timeout=30)[0], 200, self.rows[row])

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare") and shutil.which("ip"),
                         "needs root, unshare and ip for a network namespace of the test's own")
    def test_private_and_link_local_addresses_in_a_namespace_of_its_own(self):
        run = subprocess.run(["unshare", "--net", "--", sys.executable, NAMESPACE_SCRIPT], capture_output=True,
                             timeout=240, env=dict(os.environ, IMAGESERVER_PORT_LOCK=os.path.join(
                                 self.work, "port.lock")))
        output = (run.stdout + run.stderr).decode("utf-8", "replace")
        if run.returncode == 77:
            self.skipTest("no network namespace here: " + output.strip()[-300:])
        self.assertEqual(run.returncode, 0, output)


if __name__ == "__main__":
    unittest.main()
