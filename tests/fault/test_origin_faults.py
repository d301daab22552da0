"""Origins that misbehave: a connection reset in the middle of the body, a head and then silence, no answer
at all. Each request ends with its log line and status; requests on other connections are served meanwhile."""
import concurrent.futures
import os
import shutil
import tempfile
import time
import unittest

import db
import pictures
from fault_support import get, messages_after
from harness import Helper, Service, config_yaml, mysql_settings


@unittest.skipUnless(mysql_settings(), "needs the test database")
class OriginFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.mkdtemp(prefix="imageserver-origin.")
        # Large enough that half of it is more than the socket buffers hold in one piece.
        cls.png = pictures.png(400, 300)
        with open(os.path.join(cls.files, "p.png"), "wb") as f:
            f.write(cls.png)
        with open(os.path.join(cls.files, "g.gif"), "wb") as f:
            f.write(pictures.gif() * 1)
        cls.origin = Helper("origin.py", cls.files)
        cls.service = Service(config_yaml(mysql_settings())).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.origin.stop()
        shutil.rmtree(cls.files, ignore_errors=True)

    def row_for(self, path):
        row = db.new_id()
        db.insert("web_ad", "image", row, f"http://127.0.0.1:{self.origin.port}/{path}")
        return row

    def failure_of(self, row, extension="png"):
        after = messages_after(self.service, f"GET /img/ad/{row}.{extension}")
        failures = [m for m in after or [] if m.startswith(("下载图片失败 ", "读取图片失败 ", "解码图像失败 "))]
        self.assertEqual(len(failures), 1, after)
        return failures[0]

    def test_reset_mid_body(self):
        row = self.row_for("reset/p.png")
        status, _ = get(f"/img/ad/{row}.png")
        self.assertEqual(status, 400)
        self.assertTrue(self.failure_of(row).startswith("解码图像失败 "))
        # A GIF keeps the bytes so far and reports the read.
        row = self.row_for("reset/g.gif")
        status, _ = get(f"/img/ad/{row}.png")
        self.assertEqual(status, 400)
        self.assertTrue(self.failure_of(row).startswith("读取图片失败 "))

    def test_silent_origins_end_their_request_and_nobody_else_waits(self):
        silent = {"stall-head": "下载图片失败 ", "stall": "解码图像失败 "}
        rows = {path: self.row_for(path) for path in silent}
        good = self.row_for("p.png")
        with concurrent.futures.ThreadPoolExecutor(len(silent)) as pool:
            waiting = {path: pool.submit(get, f"/img/ad/{row}.png", 120) for path, row in rows.items()}
            time.sleep(1)
            # While both wait for their origin, other connections are answered as usual.
            for _ in range(10):
                status, seconds = get(f"/img/ad/{good}.png", 30)
                self.assertEqual(status, 200)
            for future in waiting.values():
                self.assertFalse(future.done(), "a silent origin ended its request early")
            for path, future in waiting.items():
                status, seconds = future.result(timeout=150)
                self.assertEqual(status, 400, path)
                # The download gives up after 60 s without progress, not much later.
                self.assertLess(seconds, 90, path)
        # Other requests were logged in between, so each failure is found by its URL.
        messages = self.service.log_messages()
        for path, prefix in silent.items():
            url = f"http://127.0.0.1:{self.origin.port}/{path}"
            self.assertEqual(len([m for m in messages if m.startswith(prefix) and url in m]), 1, (path, messages))


if __name__ == "__main__":
    unittest.main()
