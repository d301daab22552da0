"""Fairness under load with the real binary: requests for an ordinary picture are answered while a flood of
large pictures is still queued; with limits.queue_seconds a request that waited too long is answered 503 with
Retry-After and a log line of its own; a request whose memory exceeds the whole budget is refused at once,
and a small one beside it is served; an animation is classed by its frames as well as its canvas."""
import concurrent.futures
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import db
import pictures
from harness import Helper, Service, config_yaml, get, mysql_settings
from test_animation_load_e2e import gif

# 6000 x 6000: 36 megapixels decoded, large work, in a small file (rows of one colour each).
LARGE_SIDE = 6000
LARGE_CLIENTS = 40
SMALL_REQUESTS = 4


def striped_png(width, height):
    raw = b"".join(b"\x00" + bytes(((y * 7) % 256, (y * 13) % 256, (y * 29) % 256)) * width
                   for y in range(height))
    return pictures.rgb_png(width, height, raw, 1)



def free_port():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return int(subprocess.check_output([sys.executable, os.path.join(root, "scripts", "free-port.py")]).strip())


def flat_gif(side, frames):
    """A side x side GIF of `frames` full frames, each of one colour."""
    return gif(side, side, [(0, 0, side, side, [f % 2] * (side * side)) for f in range(frames)])


def two_cpus():
    """Two CPUs of ours: a pool of two threads, one of which large work leaves to small work."""
    return set(sorted(os.sched_getaffinity(0))[:2])


@unittest.skipUnless(mysql_settings(), "needs the test database")
class Fairness(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.mkdtemp(prefix="imageserver-origin.")
        with open(os.path.join(cls.files, "large.png"), "wb") as f:
            f.write(striped_png(LARGE_SIDE, LARGE_SIDE))
        with open(os.path.join(cls.files, "small.png"), "wb") as f:
            f.write(striped_png(1200, 800))
        # Both 16 x 16: two frames are a few milliseconds of work, two hundred are seconds.
        cls.gifs = {"few": flat_gif(16, 2), "many": flat_gif(16, 200)}
        for name, data in cls.gifs.items():
            with open(os.path.join(cls.files, name + ".gif"), "wb") as f:
                f.write(data)
        cls.origin = Helper("origin.py", cls.files)
        cls.large = db.new_id()
        db.insert("web_article", "image", cls.large, f"http://127.0.0.1:{cls.origin.port}/large.png")
        cls.small = db.new_id()
        db.insert("web_article", "image", cls.small, f"http://127.0.0.1:{cls.origin.port}/small.png")
        cls.gif_ids = {}
        for name in cls.gifs:
            cls.gif_ids[name] = db.new_id()
            db.insert("web_article", "image", cls.gif_ids[name], f"http://127.0.0.1:{cls.origin.port}/{name}.gif")

    @classmethod
    def tearDownClass(cls):
        cls.origin.stop()
        shutil.rmtree(cls.files, ignore_errors=True)

    def service(self, extra="", cpus=None):
        return Service(config_yaml(mysql_settings()) + extra, cpus=cpus).start()

    def flood(self, clients):
        """Starts `clients` requests for the large picture at once; returns the pool, the futures and the
        list of their completion times."""
        done_at = []
        lock = threading.Lock()

        def one(_):
            answer = get(f"/img/article/{self.large}.png?width=300")
            with lock:
                done_at.append(time.monotonic())
            return answer

        pool = concurrent.futures.ThreadPoolExecutor(clients)
        return pool, [pool.submit(one, i) for i in range(clients)], done_at

    def test_small_requests_are_answered_while_a_flood_of_large_ones_is_queued(self):
        service = self.service("limits:\n  memory_mb: 256\n", cpus=two_cpus())
        try:
            status, _, alone = get(f"/img/article/{self.large}.png?width=300")
            self.assertEqual(status, 200)
            pool, futures, done_at = self.flood(LARGE_CLIENTS)
            try:
                time.sleep(0.3)  # the flood has arrived and holds the large work's thread
                for _ in range(SMALL_REQUESTS):
                    status, _, body = get(f"/img/article/{self.small}.png?width=300")
                    self.assertEqual(status, 200)
                    self.assertTrue(body.startswith(b"RIFF"))
                answered_large = len(done_at)
                answers = [f.result() for f in futures]
            finally:
                pool.shutdown()
            # Every small request was answered before half of the flood was: they did not wait in its queue.
            self.assertLess(answered_large, LARGE_CLIENTS // 2, service.log())
            self.assertEqual([s for s, _, _ in answers], [200] * LARGE_CLIENTS)
            self.assertTrue(all(body == alone for _, _, body in answers))
        finally:
            service.stop()

    def test_a_request_that_waited_beyond_the_queue_limit_is_answered_503(self):
        service = self.service("limits:\n  queue_seconds: 1\n", cpus=two_cpus())
        try:
            pool, futures, _ = self.flood(LARGE_CLIENTS)
            try:
                answers = [f.result() for f in futures]
            finally:
                pool.shutdown()
            statuses = sorted(s for s, _, _ in answers)
            self.assertIn(200, statuses)
            self.assertIn(503, statuses, service.log())
            self.assertEqual(set(statuses), {200, 503})
            for status, headers, body in answers:
                if status == 503:
                    self.assertEqual(headers.get("Retry-After"), "1")
                    self.assertEqual(body, b"")
            shed = [m for m in service.log_messages() if m.startswith("排队超时")]
            self.assertEqual(len(shed), statuses.count(503), service.log())
            self.assertRegex(shed[0], r"^排队超时 while waiting for (a compute thread|memory): waited \d+\.\d s, "
                             r"limits\.queue_seconds 1\.0 s, large work$")
            # Small work beside it is not shed: it never waits behind the flood.
            status, _, _ = get(f"/img/article/{self.small}.png?width=300")
            self.assertEqual(status, 200)
        finally:
            service.stop()

        for value in ("0", "-3", "soon"):
            with self.subTest(value=value):
                service = self.service(f"limits:\n  queue_seconds: {value}\n")
                try:
                    self.assertIn("配置项无效 limits.queue_seconds must be a whole number of seconds from 1 to 86400; "
                                  "requests wait as long as it takes", service.log_messages())
                    status, _, _ = get(f"/img/article/{self.small}.png?width=300")
                    self.assertEqual(status, 200)
                finally:
                    service.stop()

    def test_a_request_beyond_the_whole_budget_is_refused_at_once(self):
        service = self.service("limits:\n  memory_mb: 64\n")
        try:
            cases = [
                # (query, status): the upscale needs some 1.2 GiB; the same picture within the budget is served.
                ("width=16383&height=16383&fit=stretch", 400),
                ("width=300", 200),
                ("width=2000&height=2000&fit=stretch", 200),
            ]
            for query, expected in cases:
                with self.subTest(query):
                    started = time.monotonic()
                    status, _, _ = get(f"/img/article/{self.small}.png?{query}", timeout=60)
                    self.assertEqual(status, expected)
                    if expected == 400:
                        self.assertLess(time.monotonic() - started, 10)  # no conversion ran
            refused = [m for m in service.log_messages() if m.startswith("转换图片失败")]
            self.assertEqual(len(refused), 1, service.log())
            found = re.fullmatch(r"转换图片失败 needs (\d+) MiB of memory, more than the whole budget of 64 MiB",
                                 refused[0])
            self.assertTrue(found, refused[0])
            self.assertGreater(int(found[1]), 1024)
        finally:
            service.stop()

    def test_an_animation_of_many_frames_on_a_small_canvas_is_large_work(self):
        metrics_port = free_port()
        service = self.service(f'metrics:\n  listen: "127.0.0.1:{metrics_port}"\n')

        def waits():
            """The waits counted so far, by class and by what was waited for."""
            conn = http.client.HTTPConnection("127.0.0.1", metrics_port, timeout=10)
            try:
                conn.request("GET", "/metrics")
                text = conn.getresponse().read().decode()
            finally:
                conn.close()
            found = re.findall(r'^imageserver_queue_wait_seconds_count\{class="(\w+)",for="(\w+)"\} (\d+)$', text,
                               re.M)
            return {(c, f): int(n) for c, f, n in found}

        try:
            # The body is small work (a few kB); the work waits for memory (its reservation, then what its
            # conversion borrows) and once for a compute thread in its own class.
            for name, work in (("few", "small"), ("many", "large")):
                with self.subTest(name):
                    before = waits()
                    status, _, body = get(f"/img/article/{self.gif_ids[name]}.jpg")
                    self.assertEqual(status, 200)
                    self.assertEqual(body[:4], b"RIFF")
                    after = waits()
                    grew = {key: n - before.get(key, 0) for key, n in after.items() if n != before.get(key, 0)}
                    self.assertEqual({key for key in grew if key[1] == "compute"}, {(work, "compute")}, grew)
                    self.assertEqual(grew[(work, "compute")], 1)
                    self.assertEqual({key[0] for key in grew}, {"small", work}, grew)
                    self.assertGreaterEqual(grew.get((work, "memory"), 0), 2 if work == "small" else 1, grew)
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
