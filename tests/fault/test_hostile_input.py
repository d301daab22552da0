"""Hostile input through the running service, each costing only its own request: headers declaring
30000 x 30000 pixels in tiny files of every format, a GIF of 10,000 frames, request heads at and over the
size limit, a head sent one byte per second, 5,000 idle connections, and animations that take seconds to
encode while still pictures are asked for."""
import os
import resource
import shutil
import socket
import tempfile
import threading
import time
import unittest

import db
import hostile_pictures
from fault_support import get, messages_after
from harness import PORT, Helper, Service, config_yaml, mysql_settings, raw_request

HEAD_LIMIT = (1 << 20) + 4096
HEAD_TIMEOUT = 60
IDLE_CONNECTIONS = 5000


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


class SlowHead(threading.Thread):
    """Sends a request head one byte per second and records when the service closed the connection."""

    def __init__(self):
        super().__init__(daemon=True)
        self.open_at_2s = None
        self.closed_after = None

    def run(self):
        head = b"GET /img/ad/1.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-Slow: " + b"a" * 200
        sock = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        start = time.monotonic()
        try:
            for i, byte in enumerate(head):
                if time.monotonic() - start > HEAD_TIMEOUT + 15:
                    return
                sock.sendall(bytes([byte]))
                if i == 2:
                    self.open_at_2s = not self._peer_closed(sock)
                time.sleep(1)
        except OSError:
            self.closed_after = time.monotonic() - start
            return
        finally:
            sock.close()

    @staticmethod
    def _peer_closed(sock):
        sock.setblocking(False)
        try:
            return sock.recv(1) == b""
        except BlockingIOError:
            return False
        finally:
            sock.setblocking(True)


@unittest.skipUnless(mysql_settings(), "needs the test database")
class HostileInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        cls.fd_limit = min(hard, 4 * IDLE_CONNECTIONS)
        if soft < cls.fd_limit:
            resource.setrlimit(resource.RLIMIT_NOFILE, (cls.fd_limit, hard))  # the service inherits it
        cls.files = tempfile.mkdtemp(prefix="imageserver-hostile.")
        for name, make in hostile_pictures.ALL.items():
            with open(os.path.join(cls.files, "cap." + name), "wb") as f:
                f.write(make())
        with open(os.path.join(cls.files, "cap-gif.png"), "wb") as f:  # a GIF read as a still
            f.write(hostile_pictures.gif())
        with open(os.path.join(cls.files, "many.gif"), "wb") as f:
            f.write(hostile_pictures.many_frames_gif(10000))
        cls.origin = Helper("origin.py", cls.files)
        cls.service = Service(config_yaml(mysql_settings())).start()
        # The slow head runs beside the other tests; test_zz_slow_head collects it.
        cls.slow_head = SlowHead()
        cls.slow_head.start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.origin.stop()
        shutil.rmtree(cls.files, ignore_errors=True)

    def load(self, name, extension="png", timeout=60):
        row = db.new_id()
        db.insert("web_ad", "image", row, f"http://127.0.0.1:{self.origin.port}/{name}")
        status, seconds = get(f"/img/ad/{row}.{extension}", timeout)
        return status, seconds, messages_after(self.service, f"GET /img/ad/{row}.{extension}")

    def test_huge_declared_sizes_are_refused_before_allocation(self):
        cases = [("cap.png", "解码图像失败 png: ", "limit"), ("cap.jpg", "解码图像失败 jpeg: ", "limit"),
                 ("cap.bmp", "解码图像失败 bmp: ", "limit"), ("cap.tif", "解码图像失败 tiff: ", "limit"),
                 ("cap.webp", "解码图像失败 webp: ", "limit"), ("cap-gif.png", "解码图像失败 gif: ", "limit"),
                 ("cap.gif", "转换图片失败 gif: canvas ", "larger than"),
                 # A still canvas larger than its picture is refused by libwebp's header check.
                 ("cap.vp8x.webp", "解码图像失败 webp: ", "")]
        for name, line, reason in cases:
            status, _, after = self.load(name)
            self.assertEqual(status, 400, (name, after))
            self.assertTrue([m for m in after if m.startswith(line) and reason in m], (name, after))
        # 30000 x 30000 RGBA would be 3.6 GB; nothing near it was ever resident.
        self.assertLess(peak_rss_mb(self.service.proc.pid), 1024)

    def test_gif_of_ten_thousand_frames(self):
        status, seconds, after = self.load("many.gif", timeout=240)
        self.assertEqual(status, 200, after)
        self.assertEqual(self.service.proc.poll(), None)

    def test_heads_at_and_over_the_limit(self):
        def head_of(size):
            start = b"GET /img/ad/1.png HTTP/1.1\r\nHost: a\r\nX-Fill: "
            return start + b"a" * (size - len(start) - 4) + b"\r\n\r\n"

        below = raw_request(head_of(HEAD_LIMIT - 64) + b"", timeout=30, read_all=False)
        self.assertTrue(below.startswith(b"HTTP/1.1 "), below[:80])
        self.assertFalse(below.startswith(b"HTTP/1.1 431"), below[:80])
        over = raw_request(head_of(HEAD_LIMIT + 64), timeout=30)
        self.assertTrue(over.startswith(b"HTTP/1.1 431"), over[:80])

    def test_idle_connections(self):
        if self.fd_limit < 2 * IDLE_CONNECTIONS + 200:
            self.skipTest(f"descriptor limit {self.fd_limit} is too small")
        socks = []
        try:
            for _ in range(IDLE_CONNECTIONS):
                socks.append(socket.create_connection(("127.0.0.1", PORT), timeout=10))
            time.sleep(1)
            status, seconds = get("/img/nope", 30)
            self.assertEqual(status, 404)
            # They are all still open: an idle keep-alive connection is closed only after 120 s.
            for s in socks[:: IDLE_CONNECTIONS // 50]:
                s.setblocking(False)
                with self.assertRaises(BlockingIOError):
                    s.recv(1)
            self.assertLess(peak_rss_mb(self.service.proc.pid), 1024)
        finally:
            for s in socks:
                s.close()
        self.assertEqual(get("/img/nope", 30)[0], 404)

    def test_zz_slow_head_is_closed_after_the_head_limit(self):
        self.slow_head.join(timeout=HEAD_TIMEOUT + 30)
        self.assertTrue(self.slow_head.open_at_2s)
        self.assertIsNotNone(self.slow_head.closed_after, "the slow head was never closed")
        self.assertGreater(self.slow_head.closed_after, HEAD_TIMEOUT - 5)
        self.assertLess(self.slow_head.closed_after, HEAD_TIMEOUT + 10)



@unittest.skipUnless(mysql_settings(), "needs the test database")
@unittest.skipUnless(len(os.sched_getaffinity(0)) >= 2, "needs two CPUs")
class AnimationsLeaveThreadsForStills(unittest.TestCase):
    """A GIF of noise takes seconds to encode losslessly. On two CPUs (two compute threads), two such
    animations in flight must not hold both threads: a still picture asked for meanwhile is answered first."""

    def test_still_answered_while_two_animations_encode(self):
        files = tempfile.mkdtemp(prefix="imageserver-noisy.")
        self.addCleanup(shutil.rmtree, files, True)
        with open(os.path.join(files, "noisy.gif"), "wb") as f:
            f.write(hostile_pictures.noisy_gif(128, 96, 2))
        shutil.copy(os.path.join(hostile_pictures.FIXTURES, "rgb.png"), files)
        origin = Helper("origin.py", files)
        self.addCleanup(origin.stop)
        service = Service(config_yaml(mysql_settings()), cpus=sorted(os.sched_getaffinity(0))[:2]).start()
        self.addCleanup(service.stop)
        gif_rows = [db.new_id(), db.new_id()]
        for row in gif_rows:
            db.insert("web_ad", "image", row, f"http://127.0.0.1:{origin.port}/noisy.gif")
        still_row = db.new_id()
        db.insert("web_ad", "image", still_row, f"http://127.0.0.1:{origin.port}/rgb.png")

        done = {}

        def fetch(row):
            done[row] = get(f"/img/ad/{row}.png", timeout=240)[0]

        threads = [threading.Thread(target=fetch, args=(row,), daemon=True) for row in gif_rows]
        for t in threads:
            t.start()
        deadline = time.monotonic() + 60
        while service.log().count("数据长度: ") < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(service.log().count("数据长度: "), 2, service.log())
        time.sleep(0.3)  # both conversions are on the pool by now
        status, _ = get(f"/img/ad/{still_row}.png?width=50")
        finished_before_still = dict(done)
        self.assertEqual(status, 200)
        self.assertEqual(finished_before_still, {}, "an animation finished before the still picture")
        for t in threads:
            t.join(240)
        self.assertEqual(done, {row: 200 for row in gif_rows})


if __name__ == "__main__":
    unittest.main()
