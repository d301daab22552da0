"""The database at its connection limit (max_connections 10) under many concurrent lookups: every picture
is answered 200, never 404. The picture table is locked while the requests arrive, so that each lookup
holds its connection and the limit is reached for certain; then it is unlocked."""
import concurrent.futures
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pymysql

from fault_support import get
from harness import ROOT, Helper, Service, config_yaml
import pictures

MARIADB = os.path.join(ROOT, "scripts", "mariadb.sh")
DB, USER, PASSWORD = "limit", "limit", "limit-secret-3"
SERVER_LIMIT = 10  # the smallest max_connections MariaDB accepts
REQUESTS = 64


def free_port():
    return int(subprocess.check_output([sys.executable, os.path.join(ROOT, "scripts", "free-port.py")]).strip())


def wait_until(predicate, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def http_get(port, target, timeout=10):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", target)
        resp = conn.getresponse()
        return resp.status, resp.read().decode()
    finally:
        conn.close()


@unittest.skipUnless(os.environ.get("TEST_MYSQL_HOST"), "needs MariaDB (run by scripts/test.sh)")
class ConnectionLimit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="imageserver-limit.")
        cls.db_dir = os.path.join(cls.work, "mariadb")
        cls.port = free_port()
        subprocess.run([MARIADB, "start", cls.db_dir, str(cls.port)], check=True, timeout=120)
        subprocess.run([MARIADB, "schema", cls.db_dir, DB, USER, PASSWORD], check=True, timeout=60)
        # One root connection for the whole test, over the socket, so that it changes no count we read.
        cls.root = pymysql.connect(unix_socket=os.path.join(cls.db_dir, "sock"), user="root", autocommit=True)
        cls.sql(f"SET GLOBAL max_connections = {SERVER_LIMIT}")
        with open(os.path.join(cls.work, "p.png"), "wb") as f:
            f.write(pictures.png(8, 8))
        cls.origin = Helper("origin.py", cls.work)
        cls.row = 77
        cls.sql(f"INSERT INTO `{DB}`.web_ad (id, image) VALUES ({cls.row}, "
                f"'http://127.0.0.1:{cls.origin.port}/p.png')")
        cls.mysql = {"host": "127.0.0.1", "port": cls.port, "user": USER, "password": PASSWORD, "database": DB}

    @classmethod
    def tearDownClass(cls):
        cls.root.close()
        cls.origin.stop()
        subprocess.run([MARIADB, "stop", cls.db_dir], timeout=60)
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def sql(cls, statement):
        with cls.root.cursor() as cur:
            cur.execute(statement)
            return cur.fetchall()

    def status(self, name):
        return int(self.sql(f"SHOW GLOBAL STATUS LIKE '{name}'")[0][1])

    def service_connections(self):
        return int(self.sql(f"SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '{USER}'")[0][0])

    def locked_burst(self, arrived):
        """REQUESTS requests at once while the table is locked, until `arrived()`; their statuses."""
        self.sql(f"LOCK TABLES `{DB}`.web_ad WRITE")
        try:
            with concurrent.futures.ThreadPoolExecutor(REQUESTS) as pool:
                futures = [pool.submit(get, f"/img/ad/{self.row}.png", 60) for _ in range(REQUESTS)]
                self.assertTrue(wait_until(arrived), "the lookups did not reach the database")
                self.sql("UNLOCK TABLES")
                return [f.result()[0] for f in futures]
        finally:
            self.sql("UNLOCK TABLES")

    def test_at_the_servers_limit_every_picture_is_found(self):
        with Service(config_yaml(self.mysql)) as service:
            refused_before = self.status("Aborted_connects")
            statuses = self.locked_burst(lambda: self.status("Aborted_connects") > refused_before)
            self.assertEqual(statuses, [200] * REQUESTS, service.log_messages()[-5:])
            failures = [m for m in service.log_messages() if m.startswith("获取图片失败")]
            self.assertEqual(failures, [])

    def capped_config(self, metrics_port):
        return config_yaml(self.mysql).replace(
            "mysql:\n", "mysql:\n  max_open: 4\n  max_idle: 4\n") + f'metrics:\n  listen: "127.0.0.1:{metrics_port}"\n'

    @staticmethod
    def gauge(metrics_port, name):
        _, text = http_get(metrics_port, "/metrics")
        found = re.search(rf"^{re.escape(name)} (\d+)$", text, re.M)
        return int(found.group(1)) if found else None

    def test_max_open_queues_lookups_on_connections_kept_open(self):
        metrics_port = free_port()
        with Service(self.capped_config(metrics_port)) as service:
            def gauge(name):
                return self.gauge(metrics_port, name)

            logins_before = self.status("Connections")
            for _ in range(2):
                statuses = self.locked_burst(lambda: gauge("imageserver_mysql_waiting_lookups") == REQUESTS - 4)
                self.assertEqual(statuses, [200] * REQUESTS, service.log_messages()[-5:])
                self.assertEqual(self.service_connections(), 4)
            self.assertEqual(self.status("Connections") - logins_before, 4, "new logins for 128 lookups")
            self.assertEqual(gauge('imageserver_mysql_connections{state="idle"}'), 4)
            self.assertEqual(gauge("imageserver_mysql_waiting_lookups"), 0)

    def test_ready_while_every_connection_is_busy(self):
        # A probe's own lookup would wait behind the requests' (the pool's 10 s), past the probe's timeout; the
        # answer the server gave a request just before shows it answering.
        metrics_port = free_port()
        with Service(self.capped_config(metrics_port)) as service:
            self.assertEqual(get(f"/img/ad/{self.row}.png", 60)[0], 200)
            readiness = []

            def all_busy_then_probe():
                if self.gauge(metrics_port, "imageserver_mysql_waiting_lookups") != REQUESTS - 4:
                    return False
                readiness.append(http_get(metrics_port, "/readyz", timeout=5))  # still locked: none answered
                return True

            statuses = self.locked_burst(all_busy_then_probe)
            self.assertEqual(readiness, [(200, "ready\n")])
            self.assertEqual(statuses, [200] * REQUESTS, service.log_messages()[-5:])


if __name__ == "__main__":
    unittest.main()
