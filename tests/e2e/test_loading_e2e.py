"""Loading the source picture, by download from a local origin and from a local bucket stand-in, through the
running binary and the real MariaDB."""
import http.client
import os
import shutil
import tempfile
import unittest

import db
import pictures
from harness import PORT, Helper, Service, config_yaml, mysql_settings

HOST = "tarnel-image2.oss-cn-hangzhou.aliyuncs.com"
ACCESS_ID, SECRET = "test-access-id", "Test-Secret-Key-42"
LOAD_FAILURES = ("下载图片失败", "读取图片失败", "解码图像失败")


def get(target):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
    conn.request("GET", target)
    resp = conn.getresponse()
    resp.read()
    conn.close()
    return resp.status


@unittest.skipUnless(mysql_settings(), "needs the test database")
class Loading(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.mkdtemp(prefix="imageserver-origin.")
        cls.png, cls.gif = pictures.png(), pictures.gif()
        # GIFs under names that do not end in ".gif", and one whose first frame is damaged.
        cls.broken_gif = cls.gif[:13 + 6] + b"\x2c" + b"\0" * 4 + b"\x01\0\x01\0\0\x02\x02\xff\xff\x00\x3b"
        still_gifs = [(name, cls.gif) for name in ("g.GIF", "g.jpg", "g.png", "g.gif?v=2")]
        still_gifs.append(("broken.jpg", cls.broken_gif))
        for name, data in (("p.png", cls.png), ("g.gif", cls.gif), ("tarnel-image2/a/b.png", cls.png),
                           ("tarnel-image2/x.gif", cls.gif), ("tarnel-image2/dir/with space.png", cls.png),
                           *still_gifs, *((f"tarnel-image2/{name}", data) for name, data in still_gifs)):
            os.makedirs(os.path.dirname(os.path.join(cls.files, name)), exist_ok=True)
            with open(os.path.join(cls.files, name), "wb") as f:
                f.write(data)
        cls.origin = Helper("origin.py", cls.files)
        cls.bucket = Helper("oss_standin.py", "--root", cls.files, "--id", ACCESS_ID, "--secret", SECRET)
        oss = {"endpoint": f"127.0.0.1:{cls.bucket.port}", "accessID": ACCESS_ID, "accessKey": SECRET}
        cls.service = Service(config_yaml(mysql_settings(), oss)).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.origin.stop()
        cls.bucket.stop()
        shutil.rmtree(cls.files, ignore_errors=True)

    def load(self, reference, query=""):
        """Requests a picture whose reference is `reference`; gives the status and the log messages that
        follow its request line."""
        row = db.new_id()
        db.insert("web_ad", "image", row, reference)
        status = get(f"/img/ad/{row}.jpg" + query)
        self.assertTrue(self.service.wait_for_log(f"GET /img/ad/{row}.jpg"))
        messages = self.service.log_messages()
        start = messages.index(f"GET /img/ad/{row}.jpg")
        after = []
        for m in messages[start + 1:]:
            if m.startswith("GET /img/"):
                break
            after.append(m)
        return status, after

    def url(self, path):
        return f"http://127.0.0.1:{self.origin.port}/{path}"

    def assert_loaded(self, after):
        self.assertFalse([m for m in after if m.startswith(LOAD_FAILURES)], after)

    def test_downloads_of_still_pictures(self):
        for path in ("p.png", "gzip/p.png", "redirect/9/p.png"):
            status, after = self.load(self.url(path))
            self.assertEqual(status, 200, (path, after))
            self.assertEqual(after[0], f"直接从网络下载图片: {self.url(path)}")
            self.assert_loaded(after)

    def test_download_failures(self):
        cases = [
            ("redirect/10/p.png", "下载图片失败 ", "stopped after 10 redirects"),
            ("status/404", "解码图像失败 ", ""),
            ("cut/p.png", "解码图像失败 ", ""),
        ]
        for path, prefix, ending in cases:
            status, after = self.load(self.url(path))
            failures = [m for m in after if m.startswith(LOAD_FAILURES)]
            self.assertEqual(len(failures), 1, (path, after))
            self.assertTrue(failures[0].startswith(prefix), (path, failures))
            self.assertTrue(failures[0].endswith(ending), (path, failures))
            self.assertEqual(status, 400, path)
        _, after = self.load("ftp://127.0.0.1/p.png")
        self.assertTrue(after[1].startswith("下载图片失败 "), after)

    def test_downloaded_gifs_are_kept_raw_with_their_length_line(self):
        before = self.service.log().count("数据长度: ")
        _, after = self.load(self.url("g.gif"))
        self.assert_loaded(after)
        self.assertIn(f"数据长度: {len(self.gif)}", self.service.log().splitlines())
        # An error page under a .gif name is held as the GIF's bytes all the same.
        _, after = self.load(self.url("missing.gif"))
        self.assert_loaded(after)
        self.assertEqual(self.service.log().count("数据长度: "), before + 2)
        # A body cut off mid-way: a read failure and no length line.
        _, after = self.load(self.url("cut/g.gif"))
        self.assertTrue([m for m in after if m.startswith("读取图片失败 ")], after)
        self.assertEqual(self.service.log().count("数据长度: "), before + 2)

    def test_bucket_reads(self):
        # A host that differs only where the name has points still names the image host.
        for reference in (f"https://{HOST}/a/b.png", f"http://{HOST}/x.gif", f"http://{HOST}/dir/with space.png",
                          "https://tarnel-image2xoss-cn-hangzhou.aliyuncs.com/a/b.png"):
            status, after = self.load(reference)
            self.assertEqual(status, 200, (reference, after))
            self.assertFalse([m for m in after if m.startswith("直接从网络下载图片:")], (reference, after))
            self.assert_loaded(after)
        self.assertNotIn("数据长度", self.service.log(), "bucket GIFs get no length line")

    def test_gifs_under_other_names_are_decoded_as_stills_and_fail_as_gifs(self):
        # Format "gif" without raw bytes: the GIF conversion refuses the empty input, whatever the size asked
        # (never a resized first frame); a damaged first frame is a decode failure first.
        gif_failure = "转换图片失败 gif init error"
        lengths = self.service.log().count("数据长度: ")
        for name in ("g.GIF", "g.jpg", "g.png", "g.gif?v=2", "broken.jpg"):
            for query in ("", "?width=300", "?width=2&height=2&fit=inside"):
                for reference in (self.url(name), f"https://{HOST}/{name}"):
                    with self.subTest(reference=reference, query=query):
                        status, after = self.load(reference, query)
                        self.assertEqual(status, 400, after)
                        if reference.startswith(f"https://{HOST}/"):
                            expected = []
                        else:
                            expected = [f"直接从网络下载图片: {reference}"]
                        if name == "broken.jpg":
                            self.assertEqual(len(after), len(expected) + 2, after)
                            self.assertTrue(after[-2].startswith("解码图像失败 "), after)
                            expected.append(after[-2])
                        self.assertEqual(after, expected + [gif_failure])
        self.assertEqual(self.service.log().count("数据长度: "), lengths, "no GIF was taken as raw bytes")

    def test_bucket_failures(self):
        cases = [
            (f"https://{HOST}/", "读取图片失败 object name is empty"),
            (f"https://{HOST}/no/such.png", "读取图片失败 oss: service returned error: StatusCode=404, "
                                            "ErrorCode=NoSuchKey"),
            # Only the scheme in capitals: the host is named, the prefix is not removed, the key is the whole text.
            (f"HTTPS://{HOST}/a/b.png", "读取图片失败 oss: service returned error: StatusCode=404"),
        ]
        for reference, prefix in cases:
            _, after = self.load(reference)
            self.assertTrue(after and after[0].startswith(prefix), (reference, after))

    def test_image_host_in_capitals_is_downloaded(self):
        reference = f"http://{HOST.upper()}.invalid/a.png"
        _, after = self.load(reference)
        self.assertEqual(after[0], f"直接从网络下载图片: {reference}")
        self.assertTrue(after[1].startswith("下载图片失败 "), after)


@unittest.skipUnless(mysql_settings(), "needs the test database")
class BucketSecrets(unittest.TestCase):
    def test_wrong_secret_is_refused_and_never_logged(self):
        files = tempfile.mkdtemp(prefix="imageserver-bucket.")
        os.makedirs(os.path.join(files, "tarnel-image2"))
        bucket = Helper("oss_standin.py", "--root", files, "--id", ACCESS_ID, "--secret", SECRET)
        wrong = "Wrong-Secret-77"
        oss = {"endpoint": f"http://127.0.0.1:{bucket.port}", "accessID": ACCESS_ID, "accessKey": wrong}
        try:
            with Service(config_yaml(mysql_settings(), oss)) as service:
                row = db.new_id()
                db.insert("web_ad", "image", row, f"https://{HOST}/a.png")
                self.assertEqual(get(f"/img/ad/{row}.png"), 400)
                self.assertTrue(service.wait_for_log("SignatureDoesNotMatch"), service.log())
                self.assertNotIn(wrong, service.log() + service.stdout())
        finally:
            bucket.stop()
            shutil.rmtree(files, ignore_errors=True)

    def test_unparsable_endpoint_ends_the_process_with_255(self):
        oss = {"endpoint": "http://a b", "accessID": ACCESS_ID, "accessKey": SECRET}
        service = Service(config_yaml(mysql_settings(), oss)).start()
        try:
            row = db.new_id()
            db.insert("web_ad", "image", row, f"https://{HOST}/a.png")
            try:
                get(f"/img/ad/{row}.png")
            except (ConnectionError, http.client.HTTPException):
                pass
            self.assertEqual(service.wait_exit(), 255)
            self.assertTrue(service.stdout().startswith("Error: "), service.stdout())
            self.assertEqual(service.stdout().count("\n"), 1)
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
