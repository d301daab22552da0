"""Whole requests answered with WebP files: the source downloaded from a local origin, looked up in the real
MariaDB, converted by the running binary."""
import http.client
import os
import shutil
import tempfile
import unittest

import db
import pictures
from harness import PORT, Helper, Service, config_yaml, mysql_settings


def request(method, target):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=120)
    conn.request(method, target)
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp, data


@unittest.skipUnless(mysql_settings(), "needs the test database")
class Convert(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.mkdtemp(prefix="imageserver-origin.")
        with open(os.path.join(cls.files, "wide.png"), "wb") as f:
            f.write(pictures.png(40, 20))
        for name in ("animated.gif", "ycbcr420.jpg", "rgb24.bmp", "rgb.tif", "lossy.webp"):
            shutil.copy(os.path.join(pictures.FIXTURES, name), cls.files)
        cls.origin = Helper("origin.py", cls.files)
        cls.service = Service(config_yaml(mysql_settings())).start()
        cls.rows = {}
        for name in os.listdir(cls.files):
            cls.rows[name] = db.new_id()
            db.insert("web_article", "image", cls.rows[name], f"http://127.0.0.1:{cls.origin.port}/{name}")

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.origin.stop()
        shutil.rmtree(cls.files, ignore_errors=True)

    def target(self, name, query="", extension="jpg"):
        return f"/img/article/{self.rows[name]}.{extension}" + (f"?{query}" if query else "")

    def test_sizes_follow_width_height_and_fit(self):
        cases = [
            ("", (40, 20)),
            ("width=10", (10, 5)),
            ("height=5", (10, 5)),
            ("width=10&height=10", (10, 10)),
            ("width=30&height=30&fit=inside", (30, 15)),
            ("width=100&height=100&fit=contain", (40, 20)),
            ("width=12&height=12&fit=Inside", (12, 12)),
            ("width=300;height=200", (40, 20)),
        ]
        for query, size in cases:
            resp, data = request("GET", self.target("wide.png", query))
            self.assertEqual(resp.status, 200, query)
            self.assertEqual(resp.getheader("Content-Type"), "image/webp")
            self.assertEqual(resp.getheader("Cache-Control"), "max-age=31536000")
            self.assertEqual(pictures.webp_size(data), size, query)

    def test_every_still_format_is_answered(self):
        for name in ("ycbcr420.jpg", "rgb24.bmp", "rgb.tif", "lossy.webp"):
            resp, data = request("GET", self.target(name, "width=3"))
            self.assertEqual(resp.status, 200, name)
            self.assertEqual(pictures.webp_size(data)[0], 3, name)

    def test_bad_sizes_are_400_with_the_reason(self):
        for query in ("width=-5&height=10", "fit=inside&width=10", "fit=cover"):
            resp, data = request("GET", self.target("wide.png", query))
            self.assertEqual((resp.status, data), (400, b""), query)
        self.assertIn("转换图片失败 WebPEncodeRGBA: bad arguments", self.service.log_messages())

    def test_head_gets_the_headers_without_the_body(self):
        get, body = request("GET", self.target("wide.png", "width=10"))
        head, nothing = request("HEAD", self.target("wide.png", "width=10"))
        self.assertEqual((head.status, nothing), (200, b""))
        self.assertEqual(head.getheader("Content-Length"), str(len(body)))
        self.assertEqual(head.getheader("Content-Type"), "image/webp")

    def test_gifs_become_the_same_animated_webp_whatever_is_asked(self):
        answers = set()
        for query, extension in (("", "jpg"), ("width=2", "png"), ("width=2&height=9&fit=fill", "webp")):
            resp, data = request("GET", self.target("animated.gif", query, extension))
            self.assertEqual(resp.status, 200, query)
            self.assertIn(b"ANIM", data[:64])
            answers.add(data)
        self.assertEqual(len(answers), 1)


if __name__ == "__main__":
    unittest.main()
