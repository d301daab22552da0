"""The operator listener of the real service: a real Prometheus scrapes it during a short load and counts
every answer by status; promtool accepts the exposition; /readyz follows the database going and coming back.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ops_support import PORT, Prometheus, PrivateMariaDB, free_port, http_get, service_config, wait_until  # noqa: E402
from harness import Helper, Service  # noqa: E402
import pictures  # noqa: E402

METRICS = [
    "imageserver_requests_total", "imageserver_request_duration_seconds", "imageserver_requests_in_flight",
    "imageserver_source_bytes_total", "imageserver_admission_wait_seconds", "imageserver_compute_threads_busy",
    "imageserver_mysql_connections", "imageserver_mysql_waiting_lookups", "imageserver_failures_total",
    "process_resident_memory_bytes", "process_cpu_seconds_total", "process_open_fds", "process_start_time_seconds",
]


@unittest.skipUnless(shutil.which("prometheus") and shutil.which("promtool"), "needs Debian's prometheus")
class OperatorListener(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="imageserver-ops.")
        cls.db = PrivateMariaDB(cls.work)
        with open(os.path.join(cls.work, "p.png"), "wb") as f:
            f.write(pictures.png(40, 30))
        cls.origin = Helper("origin.py", cls.work)
        cls.db.insert("web_ad", "image", 1, f"http://127.0.0.1:{cls.origin.port}/p.png")
        cls.db.insert("web_ad", "image", 2, f"http://127.0.0.1:{cls.origin.port}/missing.png")  # 400
        cls.metrics_port = free_port()
        extra = f'metrics:\n  listen: "127.0.0.1:{cls.metrics_port}"\n'
        cls.service = Service(service_config(cls.db.settings(), extra)).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.origin.stop()
        cls.db.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def metrics(self):
        return http_get(self.metrics_port, "/metrics")

    def test_prometheus_counts_the_answers_by_status(self):
        prometheus = Prometheus([f"127.0.0.1:{self.metrics_port}"])
        try:
            targets = ["/img/ad/1.png"] * 12 + ["/img/ad/999.png"] * 5 + ["/img/ad/2.png"] * 3 + ["/img/xx/1.png"]
            with concurrent.futures.ThreadPoolExecutor(6) as pool:
                statuses = list(pool.map(lambda t: http_get(PORT, t, timeout=60)[0], targets))
            self.assertEqual(statuses.count(200), 12)
            expected = {
                'imageserver_requests_total{group="ad"}': {"200": 12, "404": 5, "400": 3},
                'imageserver_requests_total{group="other",status="404"}': {"404": 1},
                'imageserver_failures_total{kind=~"lookup|decode"}': {"lookup": 6, "decode": 3},
                'imageserver_request_duration_seconds_count{stage=~"total|decode"}': {"total": 21, "decode": 15},
            }

            def seen():
                got = {}
                for expression in expected:
                    got[expression] = {dict(labels).get("status", dict(labels).get("kind", dict(labels).get(
                        "stage"))): value for labels, value in prometheus.query(expression).items()}
                return got if all(got[e] == want for e, want in expected.items()) else None

            got = wait_until(seen, 30, interval=0.5)
            self.assertIsNotNone(got, {e: prometheus.query(e) for e in expected})
            downloaded = prometheus.query('imageserver_source_bytes_total{source="download"}')
            self.assertGreater(list(downloaded.values())[0], 12 * 100)
        finally:
            prometheus.stop()

    def test_exposition_passes_promtool_and_names_every_metric(self):
        status, headers, body = self.metrics()
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/plain; version=0.0.4; charset=utf-8")
        check = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True, timeout=30)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        text = body.decode()
        for name in METRICS:
            self.assertIn(f"\n# TYPE {name} ", text)
        self.assertIn('imageserver_mysql_connections{state="idle"}', text)

    def test_readiness_follows_the_database(self):
        self.assertEqual(http_get(self.metrics_port, "/healthz")[::2], (200, b"ok\n"))
        self.assertEqual(http_get(self.metrics_port, "/readyz")[::2], (200, b"ready\n"))
        self.db.stop()
        try:
            down = wait_until(lambda: (lambda a: a if a[0] == 503 else None)(http_get(self.metrics_port, "/readyz")),
                              30, interval=0.5)
            self.assertIsNotNone(down, "/readyz stayed 200 with the database stopped")
            self.assertTrue(down[2].startswith(b"not ready: database: "), down[2])
            self.assertEqual(http_get(self.metrics_port, "/healthz")[0], 200)
        finally:
            self.db.start()
        up = wait_until(lambda: http_get(self.metrics_port, "/readyz")[0] == 200, 30, interval=0.5)
        self.assertTrue(up, "/readyz did not come back to 200 with the database")
        self.assertEqual(http_get(self.metrics_port, "/nothing")[0], 404)


if __name__ == "__main__":
    unittest.main()
