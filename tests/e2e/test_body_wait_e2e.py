"""A source body that waits for room in the memory budget, with the real binary and real origins on loopback.

While the body waits its transfer is paused, and an origin that gives up on a client that does not read (as
nginx does at its send_timeout) closes the connection meanwhile. The picture is valid: once the room is
there it is read again and answered, for a download and for a bucket read alike; a cut with no wait of ours
stays the failure it is. With limits.queue_seconds, a body that waits for room longer than that is answered
503 like any other wait for memory."""
import json
import os
import random
import shutil
import socket
import tempfile
import threading
import time
import unittest
import urllib.request

import db
import pictures
from harness import PORT, Helper, Service, config_yaml, get, mysql_settings

ACCESS_ID, SECRET = "LTAIbodywait", "body-wait-secret"
HOST = "tarnel-image2.oss-cn-hangzhou.aliyuncs.com"
BUDGET_MB = 16
# Seconds the origins wait for a client that does not read before they close its connection.
GIVE_UP_SECONDS = 2
MiB = 1 << 20


def noise_png(width, height):
    """A PNG of random pixels stored without compression: a few MB, small work when converted."""
    rng = random.Random(7)
    raw = b"".join(b"\x00" + rng.randbytes(width * 3) for _ in range(height))
    return pictures.rgb_png(width, height, raw, 0)



@unittest.skipUnless(mysql_settings(), "needs the test database")
class BodyWait(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.mkdtemp(prefix="imageserver-origin.")
        victim = noise_png(1200, 1000)
        assert len(victim) > 3 * MiB
        os.makedirs(os.path.join(cls.files, "tarnel-image2"))
        for name in ("victim.png", "tarnel-image2/victim.png"):
            with open(os.path.join(cls.files, name), "wb") as f:
                f.write(victim)
        # Trickled, it holds 14 of the budget's 16 MiB (reserved at its first byte) until its client goes.
        with open(os.path.join(cls.files, "filler.bin"), "wb") as f:
            f.write(b"\x00" * (14 * MiB))
        cls.origin = Helper("origin.py", cls.files)
        cls.bucket_log = os.path.join(cls.files, "bucket-requests.jsonl")
        cls.bucket = Helper("oss_standin.py", "--root", cls.files, "--id", ACCESS_ID, "--secret", SECRET,
                            "--send-timeout", str(GIVE_UP_SECONDS), "--request-log", cls.bucket_log)
        cls.rows = {}
        for name, reference in (
                ("holder", f"{cls.url('slow/filler.bin')}?bps=2000"),
                ("impatient", cls.url(f"impatient/{GIVE_UP_SECONDS}/victim.png")),
                ("patient", cls.url("victim.png")),
                ("cut", cls.url("cut/victim.png")),
                ("bucket", f"https://{HOST}/victim.png")):
            cls.rows[name] = db.new_id()
            db.insert("web_article", "image", cls.rows[name], reference)

    @classmethod
    def tearDownClass(cls):
        cls.origin.stop()
        cls.bucket.stop()
        shutil.rmtree(cls.files, ignore_errors=True)

    @classmethod
    def url(cls, path):
        return f"http://127.0.0.1:{cls.origin.port}/{path}"

    def service(self, limits=""):
        oss = {"endpoint": f"127.0.0.1:{self.bucket.port}", "accessID": ACCESS_ID, "accessKey": SECRET}
        self.metrics_port = 9464
        return Service(config_yaml(mysql_settings(), oss) + f"limits:\n  memory_mb: {BUDGET_MB}\n{limits}" +
                       f'metrics:\n  listen: "127.0.0.1:{self.metrics_port}"\n').start()

    def target(self, name):
        return f"/img/article/{self.rows[name]}.png?width=300"

    def origin_connections(self):
        """The connections the origin has taken so far, this question's own included."""
        with urllib.request.urlopen(self.url("count"), timeout=10) as answer:
            return int(answer.read())

    def hold_the_budget(self, service):
        holder = socket.create_connection(("127.0.0.1", PORT))
        holder.sendall(f"GET {self.target('holder')} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        self.assertTrue(service.wait_for_log("slow/filler.bin"), service.log())
        time.sleep(0.5)  # its first bytes arrive and its room is granted
        return holder

    def answer_while_held(self, service, name, release_after):
        """The answer to `name`'s picture, asked for while the budget is held, and the connections the origin
        took meanwhile; the holder goes `release_after` seconds after the request was seen (None: it stays)."""
        holder = self.hold_the_budget(service)
        connections = self.origin_connections()
        answer = {}
        asking = threading.Thread(target=lambda: answer.update(result=get(self.target(name))))
        asking.start()
        try:
            self.assertTrue(service.wait_for_log(f"GET /img/article/{self.rows[name]}.png"), service.log())
            if release_after is not None:
                time.sleep(release_after)
                holder.close()
            asking.join(90)
        finally:
            holder.close()
            asking.join(90)
        self.assertIn("result", answer, service.log())  # else the service closed the connection unanswered
        return answer["result"] + (self.origin_connections() - connections - 1,)

    def test_a_body_cut_off_while_it_waits_for_room_is_read_again(self):
        service = self.service()
        try:
            status, _, alone = get(self.target("patient"))
            self.assertEqual(status, 200)
            for name in ("impatient", "bucket"):
                with self.subTest(name):
                    # The origin gives up after GIVE_UP_SECONDS of no reading; the room comes after that.
                    status, _, body, connections = self.answer_while_held(service, name, GIVE_UP_SECONDS + 2)
                    self.assertEqual(status, 200, service.log())
                    self.assertEqual(body, alone)
                    if name == "impatient":
                        self.assertEqual(connections, 2)  # one read cut off and one read again
            with open(self.bucket_log) as log:
                reads = [json.loads(line) for line in log if "victim.png" in line]
            self.assertEqual(len(reads), 2)  # each signed with its own Date
            self.assertTrue(all("Authorization" in read["headers"] for read in reads))
            messages = service.log_messages()
            self.assertFalse([m for m in messages if m.startswith(("解码图像失败", "读取图片失败", "下载图片失败"))
                              and "canceled" not in m], service.log())
        finally:
            service.stop()

    def test_a_cut_with_no_wait_of_ours_stays_a_failure(self):
        service = self.service()
        try:
            connections = self.origin_connections()
            status, _, _ = get(self.target("cut"))
            self.assertEqual(status, 400)
            self.assertEqual(self.origin_connections() - connections - 1, 1)  # not read again
            failures = [m for m in service.log_messages() if m.startswith("解码图像失败")]
            self.assertEqual(len(failures), 1, service.log())
            self.assertIn("transfer closed with", failures[0])
        finally:
            service.stop()

    def test_a_body_that_waits_for_room_beyond_the_queue_limit_is_answered_503(self):
        service = self.service("  queue_seconds: 2\n")
        try:
            status, headers, body, _ = self.answer_while_held(service, "patient", None)
            self.assertEqual((status, headers.get("Retry-After"), body), (503, "2", b""), service.log())
            shed = [m for m in service.log_messages() if m.startswith("排队超时")]
            self.assertEqual(len(shed), 1, service.log())
            self.assertRegex(shed[0], r"^排队超时 while waiting for memory: waited 2\.\d s, limits\.queue_seconds 2\.0 s, "
                             r"small work$")
            self.assertFalse([m for m in service.log_messages() if "victim" in m and m.startswith(("解码图像失败", "客户端已断开"))],
                             service.log())
            with urllib.request.urlopen(f"http://127.0.0.1:{self.metrics_port}/metrics", timeout=10) as answer:
                metrics = answer.read().decode()
            self.assertIn('imageserver_shed_requests_total{class="small"} 1\n', metrics)
            # Nothing is left held: once the holder is gone the picture is served.
            self.assertEqual(get(self.target("patient"))[0], 200)
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
