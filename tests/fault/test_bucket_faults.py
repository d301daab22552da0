"""A bucket stand-in having a bad day: garbage instead of HTTP, 5xx answers, a closed connection, silence.
Each bucket read fails with its log line and the request answers 400; the service keeps serving."""
import concurrent.futures
import os
import unittest
import urllib.parse

import db
import pictures
from fault_support import RawServer, get, messages_after
from harness import Service, config_yaml, mysql_settings

HOST = "tarnel-image2.oss-cn-hangzhou.aliyuncs.com"
PNG = pictures.png()
ERROR_DOCUMENT = (b'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>InternalError</Code>'
                  b"<Message>We encountered an internal error.</Message><RequestId>R1</RequestId></Error>")


def http_answer(status, body, extra=b""):
    return (b"HTTP/1.1 %d Whatever\r\nContent-Length: %d\r\nConnection: close\r\n" % (status, len(body)) + extra +
            b"\r\n" + body)


# Keys of the bucket stand-in and what it sends for them (None: nothing, until the client leaves).
ANSWERS = {
    "garbage.png": b"\x00\x01 this is not HTTP at all \xff\xfe\r\n\r\n" * 20,
    "500.png": http_answer(500, b"oops", b"Content-Type: text/plain\r\n"),
    "503-xml.png": http_answer(503, ERROR_DOCUMENT, b"Content-Type: application/xml\r\n"),
    "502-broken-xml.png": http_answer(502, ERROR_DOCUMENT[:60], b"Content-Type: application/xml\r\n"),
    "bad-length.png": b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n" + PNG,
    "closed.png": b"",
    "ok.png": http_answer(200, PNG, b"Content-Type: image/png\r\n"),
    "silent.png": None,
}


def answer(path):
    key = urllib.parse.unquote(path).rsplit("/", 1)[-1]
    return ANSWERS.get(key, http_answer(404, b""))


@unittest.skipUnless(mysql_settings(), "needs the test database")
class BucketFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bucket = RawServer(answer)
        oss = {"endpoint": f"127.0.0.1:{cls.bucket.port}", "accessID": "id", "accessKey": "Bucket-Secret-77"}
        cls.service = Service(config_yaml(mysql_settings(), oss)).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.bucket.stop()

    def request(self, key, timeout=30):
        row = db.new_id()
        db.insert("web_ad", "image", row, f"https://{HOST}/faults/{key}")
        status, seconds = get(f"/img/ad/{row}.png", timeout)
        after = messages_after(self.service, f"GET /img/ad/{row}.png")
        return status, seconds, after

    def test_bad_answers_fail_only_their_request(self):
        for key in ("garbage.png", "500.png", "503-xml.png", "502-broken-xml.png", "bad-length.png", "closed.png"):
            status, seconds, after = self.request(key)
            self.assertEqual(status, 400, (key, after))
            self.assertTrue(after and after[0].startswith("读取图片失败 "), (key, after))
            self.assertNotIn("Bucket-Secret-77", self.service.log())
        # The error document's code reaches the log line.
        _, _, after = self.request("503-xml.png")
        self.assertIn("InternalError", after[0])
        status, _, after = self.request("ok.png")
        self.assertEqual(status, 200, after)

    def test_silent_bucket(self):
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            silent = pool.submit(self.request, "silent.png", 150)
            for _ in range(5):
                self.assertEqual(self.request("ok.png")[0], 200)
            self.assertFalse(silent.done())
            status, seconds, after = silent.result(timeout=160)
        self.assertEqual(status, 400, after)
        self.assertLess(seconds, 90)
        # Other requests were logged meanwhile, so its line is found by its key.
        lines = [m for m in self.service.log_messages() if m.startswith("读取图片失败 ") and "silent.png" in m]
        self.assertEqual(len(lines), 1, self.service.log_messages())
        self.assertEqual(self.service.proc.poll(), None)


if __name__ == "__main__":
    unittest.main()
