"""The graceful stop of the real service: with server.drain_seconds, SIGTERM during a slow conversion lets
that request finish with 200, closes the listening socket, answers a request on an open keep-alive
connection with Connection: close, and the process exits 0; without it, SIGTERM ends the process at once."""
import http.client
import os
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fault"))

from ops_support import PORT, PrivateMariaDB, service_config  # noqa: E402
from harness import Helper, Service  # noqa: E402
import hostile_pictures  # noqa: E402
import pictures  # noqa: E402


class SlowRequest(threading.Thread):
    """GET of an animation whose lossless encoding takes seconds, on a connection of its own."""

    def __init__(self, target):
        super().__init__(daemon=True)
        self.target = target
        self.status = None
        self.body = b""
        self.error = None

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=120)
        try:
            conn.request("GET", self.target)
            resp = conn.getresponse()
            self.status, self.body = resp.status, resp.read()
        except OSError as error:
            self.error = error
        finally:
            conn.close()


class GracefulStop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="imageserver-drain.")
        cls.db = PrivateMariaDB(cls.work)
        with open(os.path.join(cls.work, "noise.gif"), "wb") as f:
            f.write(hostile_pictures.noisy_gif(128, 96, 2))  # about 2 s to encode losslessly
        with open(os.path.join(cls.work, "p.png"), "wb") as f:
            f.write(pictures.png())
        cls.origin = Helper("origin.py", cls.work)
        cls.db.insert("web_images", "content", 1, f"http://127.0.0.1:{cls.origin.port}/noise.gif")
        cls.db.insert("web_ad", "image", 1, f"http://127.0.0.1:{cls.origin.port}/p.png")

    @classmethod
    def tearDownClass(cls):
        cls.origin.stop()
        cls.db.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def start_slow_request(self, service):
        slow = SlowRequest("/img/image/1.png")
        slow.start()
        self.assertTrue(service.wait_for_log("数据长度:", timeout=30), service.log())  # downloaded: converting
        return slow

    def test_sigterm_with_a_drain_lets_the_request_in_flight_finish(self):
        service = Service(service_config(self.db.settings(), "server:\n  drain_seconds: 120\n")).start()
        try:
            keep_alive = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
            keep_alive.request("GET", "/img/ad/1.png")
            first = keep_alive.getresponse()
            first.read()
            self.assertEqual((first.status, first.getheader("Connection")), (200, None))

            slow = self.start_slow_request(service)
            service.proc.send_signal(signal.SIGTERM)
            self.assertTrue(service.wait_for_log("Server is stopping", timeout=10), service.log())
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", PORT), timeout=5).close()
            keep_alive.request("GET", "/img/ad/1.png")
            try:
                last = keep_alive.getresponse()
            except OSError:
                self.fail(service.log())
            last.read()
            self.assertEqual((last.status, last.getheader("Connection")), (200, "close"))
            keep_alive.close()
            self.assertIsNone(service.proc.poll(), "the process ended before its request was answered")

            code = service.wait_exit(timeout=120)
            slow.join(timeout=10)
            self.assertIsNone(slow.error)
            self.assertEqual(slow.status, 200)
            self.assertEqual(slow.body[:4] + slow.body[8:12], b"RIFFWEBP")
            self.assertEqual(code, 0, service.log())
            self.assertIn("Server stopped: every request answered", service.log())
        finally:
            service.stop()

    def test_sigterm_without_a_drain_ends_the_process_at_once(self):
        service = Service(service_config(self.db.settings())).start()
        try:
            slow = self.start_slow_request(service)
            started = time.monotonic()
            service.proc.send_signal(signal.SIGTERM)
            code = service.wait_exit(timeout=10)
            self.assertEqual(code, -signal.SIGTERM)
            self.assertLess(time.monotonic() - started, 1.5)  # not waiting for the conversion
            slow.join(timeout=10)
            self.assertIsNone(slow.status)  # cut: no answer
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
