"""Log lines that no input can forge: hostile bytes in the path, in a stored reference, in an origin's answer
and in a bucket's error document reach the log escaped, on the lines of their own request only. Through the
running binary, the real MariaDB, the local origin and the bucket stand-in."""
import http.client
import os
import re
import shutil
import tempfile
import time
import unittest
import urllib.parse

import db
from harness import PORT, Helper, Service, config_yaml, mysql_settings

HOST = "tarnel-image2.oss-cn-hangzhou.aliyuncs.com"
ACCESS_ID, SECRET = "log-access-id", "Log-Secret-Key-7"
ENTRY = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [\w.]+\.cpp:\d+: ")
FORGED = "2026/12/21 09:00:00 handler.cpp:13: FORGED"
HOSTILE = {
    "LF": "\n",
    "CR": "\r",
    "CRLF": "\r\n",
    "ESC": "\x1b[31m\x1b]0;title\x07",
    "NUL": "\0",
    "TAB": "\t",
    "DEL": "\x7f",
    "long": ("\r\n" + FORGED) * 24,  # a reference holds 2048 characters at most
}
INVALID_UTF8 = b"\xff\xfe\xc3"  # only through the path: the test database keeps text as text
# C1 controls (CSI, NEL) and the line and paragraph separators, which terminals and log viewers read as
# controls or line breaks.
WIDE_CONTROLS = {"CSI": "\u009b31m", "NEL": "\u0085", "LS": "\u2028", "PS": "\u2029", "C1 range": "\u0080\u009f"}
CONTROLS = bytes(range(0x20)) + b"\x7f"


def is_control(char):
    """Whether the log escapes `char` (a character, or a byte that is not UTF-8 as its surrogate escape)."""
    code = ord(char)
    return (code < 0x20 or 0x7f <= code <= 0x9f or code in (0x2028, 0x2029) or 0xdc80 <= code <= 0xdc9f)


def escaped(value):
    """The log's form of `value` (bytes): each byte of a control (ASCII, C1, U+2028, U+2029, a byte
    0x80-0x9F outside UTF-8) as \\xHH, every other byte as it is."""
    out = []
    for char in value.decode("utf-8", "surrogateescape"):
        raw = char.encode("utf-8", "surrogateescape")
        out.append(b"".join(b"\\x%02x" % byte for byte in raw) if is_control(char) else raw)
    return b"".join(out)


def has_control(data):
    """Whether `data` (log bytes) holds a control other than its line feeds."""
    return any(is_control(c) for c in data.decode("utf-8", "surrogateescape") if c != "\n")


def get(target):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    try:
        conn.request("GET", target)
        resp = conn.getresponse()
        resp.read()
        return resp.status
    finally:
        conn.close()


@unittest.skipUnless(mysql_settings(), "needs the test database")
class LogLines(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.mkdtemp(prefix="imageserver-log.")
        cls.origin = Helper("origin.py", cls.files)
        cls.bucket = Helper("oss_standin.py", "--root", cls.files, "--id", ACCESS_ID, "--secret", SECRET)
        os.makedirs(os.path.join(cls.files, "tarnel-image2"))
        oss = {"endpoint": f"127.0.0.1:{cls.bucket.port}", "accessID": ACCESS_ID, "accessKey": SECRET}
        cls.service = Service(config_yaml(mysql_settings(), oss)).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.origin.stop()
        cls.bucket.stop()
        shutil.rmtree(cls.files, ignore_errors=True)

    def log_bytes(self):
        with open(self.service.stderr_path, "rb") as f:
            return f.read()

    def request_lines(self, target, last):
        """Requests `target`; gives its status and the messages of the log lines it added (up to one holding
        `last`), after checking that each of them is an entry (date, time, source position) and that they hold
        no control byte but their line feeds."""
        start = len(self.log_bytes())
        status = get(target)
        deadline = time.monotonic() + 10
        while last.encode() not in self.log_bytes()[start:] and time.monotonic() < deadline:
            time.sleep(0.05)
        added = self.log_bytes()[start:]
        self.assertIn(last.encode(), added)
        self.assertTrue(added.endswith(b"\n"), added)
        lines = added[:-1].split(b"\n")
        for line in lines:
            self.assertRegex(line, ENTRY)
        self.assertFalse(has_control(added), added)
        return status, [ENTRY.sub(b"", line) for line in lines]

    def assert_only_own_lines(self, messages, expected):
        self.assertEqual(messages, expected)
        self.assertFalse([m for m in messages if m.startswith(FORGED.encode()[:10])])

    def test_hostile_paths_are_logged_escaped(self):
        cases = dict((name, value.encode()) for name, value in HOSTILE.items())
        cases["invalid UTF-8"] = INVALID_UTF8
        cases["20 KB"] = ("\n" + FORGED).encode() * 500
        for name, value in cases.items():
            with self.subTest(name):
                path = b"/img/ad/1" + value + FORGED.encode() + b".jpg"
                status, messages = self.request_lines(urllib.parse.quote(path), "URL 格式错误 []")
                self.assertEqual(status, 404)
                self.assert_only_own_lines(messages, [b"GET " + escaped(path), "URL 格式错误 []".encode()])

    def test_c1_controls_and_line_separators_are_logged_escaped(self):
        cases = dict((name, value.encode()) for name, value in WIDE_CONTROLS.items())
        cases["lone 0x9B"] = b"\x9b[2J"
        cases["0x85 after a broken lead"] = b"\xe2\x85"
        for name, value in cases.items():
            with self.subTest(path=name):
                path = b"/img/ad/1" + value + b".jpg"
                status, messages = self.request_lines(urllib.parse.quote(path), "URL 格式错误 []")
                self.assertEqual(status, 404)
                self.assertEqual(messages, [b"GET " + escaped(path), "URL 格式错误 []".encode()])
                self.assertIn(b"\\x", messages[0])
        for name, value in WIDE_CONTROLS.items():
            with self.subTest(reference=name):
                row = db.new_id()
                reference = f"http://127.0.0.1:{self.origin.port}/p{value}{FORGED}.png"
                db.insert("web_ad", "image", row, reference)
                status, messages = self.request_lines(f"/img/ad/{row}.jpg", "转换图片失败")
                self.assertEqual(status, 400)
                self.assertEqual(messages[1], "直接从网络下载图片: ".encode() + escaped(reference.encode()))

    def test_stored_passwords_are_masked_on_every_line(self):
        secret = "S3cret-pw"
        port = self.origin.port
        cases = [  # reference, as the log shows it
            (f"http://reader:{secret}@127.0.0.1:{port}/p.png", f"http://reader:xxxxx@127.0.0.1:{port}/p.png"),
            (f"http://reader:{secret}@127.0.0.1:1/p.png", "http://reader:xxxxx@127.0.0.1:1/p.png"),  # refused
            (f"http://reader:{secret}@me@127.0.0.1:{port}/p.png", f"http://reader:xxxxx@127.0.0.1:{port}/p.png"),
            (f"http://:{secret}@127.0.0.1:{port}/a.gif?x=1", f"http://:xxxxx@127.0.0.1:{port}/a.gif?x=1"),
        ]
        for reference, shown in cases:
            with self.subTest(reference):
                row = db.new_id()
                db.insert("web_ad", "image", row, reference)
                status, messages = self.request_lines(f"/img/ad/{row}.jpg", "转换图片失败")
                self.assertEqual(status, 400)
                self.assertEqual(messages[1], f"直接从网络下载图片: {shown}".encode())
                self.assertFalse([m for m in messages if secret.encode() in m], messages)
        # A reference on the image host with a user part is read from the bucket: its key is the whole text.
        row = db.new_id()
        db.insert("web_ad", "image", row, f"https://reader:{secret}@{HOST}/a.png")
        status, messages = self.request_lines(f"/img/ad/{row}.jpg", "转换图片失败")
        self.assertEqual(status, 400)
        self.assertTrue(messages[1].startswith("读取图片失败 ".encode()), messages)
        self.assertNotIn(secret, self.service.log() + self.service.stdout())

    def test_a_control_byte_as_the_character_before_the_extension(self):
        # The route takes any one character there but a line feed.
        missing = db.new_id()
        for value in ("\n", "\r", "\x1b", "\0", "\t", "\x7f"):
            with self.subTest(repr(value)):
                path = f"/img/ad/{missing}{value}jpg".encode()
                last = "URL 格式错误 []" if value == "\n" else "获取图片失败 jpg sql: no rows in result set"
                status, messages = self.request_lines(urllib.parse.quote(path), last)
                self.assertEqual(status, 404)
                self.assert_only_own_lines(messages, [b"GET " + escaped(path), last.encode()])

    def test_hostile_stored_references_are_logged_escaped(self):
        for name, value in HOSTILE.items():
            with self.subTest(name):
                row = db.new_id()
                reference = f"http://127.0.0.1:{self.origin.port}/p{value}{FORGED}.png"
                db.insert("web_member", "avatar", row, reference)
                status, messages = self.request_lines(f"/img/user/{row}.jpg", "转换图片失败")
                self.assertEqual(status, 400)
                shown = escaped(reference.encode())
                self.assertEqual(len(messages), 4, messages)
                self.assert_only_own_lines(messages[:2] + messages[3:], [
                    f"GET /img/user/{row}.jpg".encode(), "直接从网络下载图片: ".encode() + shown,
                    "转换图片失败 WebPEncodeRGBA: bad arguments".encode()])
                # The download client refuses such a URL (libcurl, and our own check for a NUL).
                self.assertTrue(messages[2].startswith("下载图片失败 Get \"".encode() + shown + b'": invalid URL: '),
                                messages[2])

    def test_an_origins_texts_never_reach_the_log(self):
        # Reason phrase, header and page of an origin's error answer: none of it is logged.
        for name, value in HOSTILE.items():
            with self.subTest(name):
                row = db.new_id()
                reference = f"http://127.0.0.1:{self.origin.port}/reason/" + urllib.parse.quote(value + FORGED)
                db.insert("web_ad", "image", row, reference)
                status, messages = self.request_lines(f"/img/ad/{row}.jpg", "转换图片失败")
                self.assertEqual(status, 400)
                self.assertEqual(len(messages), 4, messages)
                self.assert_only_own_lines(messages[:2] + messages[3:], [
                    f"GET /img/ad/{row}.jpg".encode(), f"直接从网络下载图片: {reference}".encode(),
                    "转换图片失败 WebPEncodeRGBA: bad arguments".encode()])
                # The page is no picture; a NUL in the head makes libcurl refuse the answer.
                self.assertIn(messages[2], ["解码图像失败 image: unknown format".encode(),
                                            f'下载图片失败 Get "{reference}": Nul byte in header'.encode()])

    def test_a_bucket_error_document_is_logged_escaped(self):
        for name, value in HOSTILE.items():
            with self.subTest(name):
                row = db.new_id()
                text = "x" + value + FORGED
                db.insert("web_article", "image", row, f"https://{HOST}/_standin/message/{text}")
                status, messages = self.request_lines(f"/img/article/{row}.jpg", "转换图片失败")
                self.assertEqual(status, 400)
                request_id = escaped("".join(c for c in text if c not in "\r\n\0").encode()).decode()
                if {c for c in value if c < " "} <= set("\t\n\r"):
                    error = (f'oss: service returned error: StatusCode=403, ErrorCode=AccessDenied, ErrorMessage='
                             f'"{escaped(text.encode()).decode()}", RequestId={request_id}, Ec=0003-00000001')
                else:  # a character XML does not allow: the document is refused, the request id still shown
                    error = (f"oss: service returned invalid response body, status = 403 Forbidden, "
                             f"RequestId = {request_id}, ec = 0003-00000001")
                self.assert_only_own_lines(messages, [f"GET /img/article/{row}.jpg".encode(),
                                                      f"读取图片失败 {error}".encode(),
                                                      "转换图片失败 WebPEncodeRGBA: bad arguments".encode()])


if __name__ == "__main__":
    unittest.main()
