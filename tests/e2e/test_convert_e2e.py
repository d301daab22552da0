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
        with open(os.path.join(cls.files, "gradient.png"), "wb") as f:
            f.write(pictures.gradient_png(40, 20))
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
            ("width=30&height=30&fit=INSIDE", (30, 30)),
            ("width=30&height=30&fit=scale-down", (30, 15)),
            ("width=30&height=30&fit=%69nside", (30, 15)),
            ("width=30&height=30&fit=inside&fit=cover", (30, 15)),
            ("width=300;height=200", (40, 20)),
            # An empty fit is no fit, with "=" or without; a blank is a word.
            ("fit=", (40, 20)),
            ("fit", (40, 20)),
            ("width=10&fit=", (10, 5)),
            # An unknown word with one size keeps the aspect; an explicit 0 is no size.
            ("width=10&fit=stretch", (10, 5)),
            ("width=0&height=5", (10, 5)),
            ("width=abc&height=5", (10, 5)),
            ("width=%2B10", (10, 5)),
            ("width=+10", (40, 20)),
        ]
        for query, size in cases:
            resp, data = request("GET", self.target("wide.png", query))
            self.assertEqual(resp.status, 200, query)
            self.assertEqual(resp.getheader("Content-Type"), "image/webp")
            self.assertEqual(resp.getheader("Cache-Control"), "max-age=31536000")
            self.assertEqual(pictures.webp_size(data), size, query)

    def test_fit_words_that_mean_one_operation_give_one_answer(self):
        # Both sizes of a picture with detail: no fit and the cropping words crop; an unknown word (other
        # capitals, a blank) squeezes; the box words scale down into the box. Each group one answer, all
        # three groups different.
        groups = [
            ("width=10&height=10", "width=10&height=10&fit=", "height=10&width=10&fit",
             "width=10&height=10&fit=cover", "width=10&height=10&fit=fill", "width=10&height=10&fit=outside"),
            ("width=10&height=10&fit=stretch", "width=10&height=10&fit=COVER", "width=10&height=10&fit=Fill",
             "width=10&height=10&fit=%20"),
            ("width=10&height=10&fit=inside", "width=10&height=10&fit=contain",
             "width=10&height=10&fit=scale-down"),
        ]
        answers = []
        for queries in groups:
            bodies = set()
            for query in queries:
                resp, data = request("GET", self.target("gradient.png", query))
                self.assertEqual(resp.status, 200, query)
                bodies.add(data)
            self.assertEqual(len(bodies), 1, queries)
            answers.append(bodies.pop())
        self.assertEqual(len(set(answers)), 3)
        self.assertEqual([pictures.webp_size(a) for a in answers], [(10, 10), (10, 10), (10, 5)])

    def test_every_still_format_is_answered(self):
        for name in ("ycbcr420.jpg", "rgb24.bmp", "rgb.tif", "lossy.webp"):
            resp, data = request("GET", self.target(name, "width=3"))
            self.assertEqual(resp.status, 200, name)
            self.assertEqual(pictures.webp_size(data)[0], 3, name)

    def test_bad_sizes_are_400_with_the_reason(self):
        for query in ("width=-5&height=10", "fit=inside&width=10", "fit=cover", "width=-5",
                      "height=-1&fit=stretch", "fit=stretch", "fit=%20", "width=0&height=0&fit=fill",
                      "width=10&fit=fill", "height=10&fit=contain"):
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
