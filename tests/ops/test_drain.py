"""The graceful stop of the real service: with server.drain_seconds, SIGTERM during a slow conversion lets
that request finish with 200, closes the listening socket, answers a request on an open keep-alive
connection with Connection: close, and the process exits 0; connections whose body never comes or whose
client reads no answer are closed after their time limit, so a drain still ends with 0; without the key,
SIGTERM ends the process at once."""
import http.client
import os
import re
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fault"))

from ops_support import PORT, PrivateMariaDB, service_config  # noqa: E402
from harness import Helper, Service  # noqa: E402
import hostile_pictures  # noqa: E402
import pictures  # noqa: E402

STALL_LIMIT = 60  # a body that brings no byte, an answer the client takes no byte of


def noise_png(width, height):
    """A picture of random pixels: its WebP is large (at 1024 x 1024, about 1.1 MB)."""
    raw = b"".join(b"\x00" + os.urandom(3 * width) for _ in range(height))

    def chunk(kind, data):
        return len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big")

    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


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
        with open(os.path.join(cls.work, "noise.png"), "wb") as f:
            f.write(noise_png(1024, 1024))
        cls.origin = Helper("origin.py", cls.work)
        cls.db.insert("web_images", "content", 1, f"http://127.0.0.1:{cls.origin.port}/noise.gif")
        cls.db.insert("web_ad", "image", 1, f"http://127.0.0.1:{cls.origin.port}/p.png")
        cls.db.insert("web_ad", "image", 2, f"http://127.0.0.1:{cls.origin.port}/noise.png")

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

    def test_sigterm_while_a_body_never_comes_and_a_client_never_reads(self):
        service = Service(service_config(self.db.settings(), "server:\n  drain_seconds: 120\n")).start()
        stalled = []
        try:
            silent_body = b"GET /img/ad/1.png HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n"
            cut_chunk = b"POST /img/ad/1.png HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe"
            for request in (silent_body, cut_chunk):
                sock = socket.create_connection(("127.0.0.1", PORT), timeout=5)
                sock.sendall(request)
                stalled.append(sock)
            never_reads = socket.socket()
            never_reads.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            never_reads.connect(("127.0.0.1", PORT))
            never_reads.sendall(b"GET /img/ad/2.png HTTP/1.1\r\nHost: a\r\n\r\n" * 40)  # 40 answers of 1.1 MB
            stalled.append(never_reads)
            time.sleep(3)  # the first answers fill the socket buffers

            started = time.monotonic()
            service.proc.send_signal(signal.SIGTERM)
            self.assertTrue(service.wait_for_log("Server is stopping", timeout=10), service.log())
            waiting = re.search(r"for (\d+) requests in flight", service.log())
            self.assertEqual(waiting and waiting.group(1), "3", service.log())  # all three are held
            code = service.wait_exit(timeout=STALL_LIMIT + 30)
            self.assertEqual(code, 0, service.log())
            self.assertIn("Server stopped: every request answered", service.log())
            self.assertLess(time.monotonic() - started, STALL_LIMIT + 10)
        finally:
            for sock in stalled:
                sock.close()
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


    def test_sigterm_ends_the_first_process_of_a_pid_namespace_too(self):
        # As process 1 (of a container) the service gets no default action for SIGTERM from the kernel.
        if os.geteuid() != 0:
            self.skipTest("a PID namespace of its own needs root")
        drain = "server:\n  drain_seconds: 120\n"
        for name, extra, signals in (("without a drain", "", 1), ("second SIGTERM of a drain", drain, 2)):
            with self.subTest(name):
                service = Service(service_config(self.db.settings(), extra),
                                  wrapper=["unshare", "--pid", "--fork", "--kill-child"]).start()
                try:
                    slow = self.start_slow_request(service)
                    children = f"/proc/{service.proc.pid}/task/{service.proc.pid}/children"
                    with open(children) as f:
                        first_process = int(f.read().split()[0])  # the service, process 1 inside
                    with open(f"/proc/{first_process}/status") as f:
                        self.assertIn("NSpid:\t%d\t1\n" % first_process, f.read())
                    if signals == 2:
                        os.kill(first_process, signal.SIGTERM)
                        self.assertTrue(service.wait_for_log("Server is stopping", timeout=10), service.log())
                    started = time.monotonic()
                    os.kill(first_process, signal.SIGTERM)
                    code = service.wait_exit(timeout=10)
                    self.assertEqual(code, 128 + signal.SIGTERM, service.log())
                    self.assertLess(time.monotonic() - started, 1.5)  # not waiting for the conversion
                    slow.join(timeout=10)
                    self.assertIsNone(slow.status)  # cut: no answer
                finally:
                    service.stop()


if __name__ == "__main__":
    unittest.main()
