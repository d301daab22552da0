"""Requests that reach the database lookup, through the running binary and the real MariaDB."""
import http.client
import unittest

import db
from harness import PORT, Service, config_yaml, mysql_settings


def get(target):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    conn.request("GET", target)
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp, data


def messages_after(service, request_line):
    """The log messages that follow the request line of the last request with that line."""
    messages = service.log_messages()
    last = max(i for i, m in enumerate(messages) if m == request_line)
    return messages[last + 1:]


@unittest.skipUnless(mysql_settings(), "needs the test database")
class Lookup(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service(config_yaml(mysql_settings())).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def expect(self, target, status, message):
        resp, data = get(target)
        self.assertEqual((resp.status, data), (status, b""), target)
        path = target.split("?")[0]
        self.assertTrue(self.service.wait_for_log(message), f"{target}: {self.service.log()[-2000:]}")
        self.assertIn(message, messages_after(self.service, f"GET {path}"))

    def test_failed_lookups_are_404_with_their_reason(self):
        missing = db.new_id()
        self.expect("/img/foo/1.jpg", 404, "获取图片失败 jpg group 参数错误")
        self.expect(f"/img/ad/{missing}.png", 404, "获取图片失败 png sql: no rows in result set")
        self.expect("/img/ad/12.gif", 404, "URL 格式错误 []")

    def test_null_and_empty_references(self):
        null_id, empty_id = db.new_id(), db.new_id()
        db.insert("web_member", "avatar", null_id, None)
        db.insert("web_article", "image", empty_id, "")
        self.expect(f"/img/user/{null_id}.jpg", 404,
                    '获取图片失败 jpg sql: Scan error on column index 0, name "avatar": '
                    "converting NULL to string is unsupported")
        # An empty reference is a found reference: its download fails and the conversion then fails too.
        resp, _ = get(f"/img/article/{empty_id}.webp")
        self.assertEqual(resp.status, 400)
        self.assertTrue(self.service.wait_for_log("下载图片失败"))

    def test_found_reference_goes_on_to_loading_and_conversion(self):
        row = db.new_id()
        db.insert("web_images", "content", row, "not-a-url")
        resp, data = get(f"/img/image/{row}.jpg?width=10")
        self.assertEqual((resp.status, data), (400, b""))
        after = messages_after(self.service, f"GET /img/image/{row}.jpg")
        self.assertEqual(after[0], "直接从网络下载图片: not-a-url")
        self.assertTrue(after[1].startswith("下载图片失败 "), after)
        self.assertTrue(after[2].startswith("转换图片失败 "), after)


@unittest.skipUnless(mysql_settings(), "needs the test database")
class WrongPassword(unittest.TestCase):
    def test_refused_login_is_404_and_the_password_stays_secret(self):
        settings = dict(mysql_settings(), password="Wrong-Pass-1234")
        with Service(config_yaml(settings)) as service:
            resp, _ = get("/img/ad/1.jpg")
            self.assertEqual(resp.status, 404)
            self.assertTrue(service.wait_for_log("获取图片失败 jpg "))
            self.assertIn("Access denied", service.log())
            self.assertNotIn("Wrong-Pass-1234", service.log())


if __name__ == "__main__":
    unittest.main()
