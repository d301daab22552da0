"""The database server goes away while the service runs, then comes back: lookups fail with the client's
error and answer 404 without hanging, then succeed again with no restart of the service."""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import pymysql

from fault_support import get, messages_after
from harness import ROOT, Helper, Service, config_yaml
import pictures

MARIADB = os.path.join(ROOT, "scripts", "mariadb.sh")
DB, USER, PASSWORD = "outage", "outage", "outage-secret-9"


def free_port():
    return int(subprocess.check_output([sys.executable, os.path.join(ROOT, "scripts", "free-port.py")]).strip())


@unittest.skipUnless(os.environ.get("TEST_MYSQL_HOST"), "needs MariaDB (run by scripts/test.sh)")
class MysqlOutage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="imageserver-outage.")
        cls.db_dir = os.path.join(cls.work, "mariadb")
        cls.port = free_port()
        subprocess.run([MARIADB, "start", cls.db_dir, str(cls.port)], check=True, timeout=120)
        subprocess.run([MARIADB, "schema", cls.db_dir, DB, USER, PASSWORD], check=True, timeout=60)
        with open(os.path.join(cls.work, "p.png"), "wb") as f:
            f.write(pictures.png())
        cls.origin = Helper("origin.py", cls.work)
        cls.row = 4242
        conn = pymysql.connect(host="127.0.0.1", port=cls.port, user=USER, password=PASSWORD, database=DB,
                               autocommit=True)
        with conn, conn.cursor() as cur:
            cur.execute("INSERT INTO web_ad (id, image) VALUES (%s, %s)",
                        (cls.row, f"http://127.0.0.1:{cls.origin.port}/p.png"))
        mysql = {"host": "127.0.0.1", "port": cls.port, "user": USER, "password": PASSWORD, "database": DB}
        cls.service = Service(config_yaml(mysql)).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.origin.stop()
        subprocess.run([MARIADB, "stop", cls.db_dir], timeout=60)
        shutil.rmtree(cls.work, ignore_errors=True)

    def lookups(self, count, parallel):
        with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
            return list(pool.map(lambda _: get(f"/img/ad/{self.row}.png", timeout=60), range(count)))

    def test_outage_and_recovery(self):
        # Several lookups at once first, so that the pool holds several connections when the server goes.
        self.assertEqual({s for s, _ in self.lookups(16, 8)}, {200})

        subprocess.run([MARIADB, "stop", self.db_dir], check=True, timeout=60)
        log_before = len(self.service.log_messages())
        results = self.lookups(12, 4)
        self.assertEqual({s for s, _ in results}, {404}, results)
        # The connection is refused at once; no lookup waits for a time limit.
        self.assertLess(max(t for _, t in results), 15, results)
        failures = [m for m in self.service.log_messages()[log_before:] if m.startswith("获取图片失败 png ")]
        self.assertEqual(len(failures), 12, self.service.log_messages()[log_before:])
        self.assertNotIn(PASSWORD, self.service.log())

        subprocess.run([MARIADB, "start", self.db_dir, str(self.port)], check=True, timeout=120)
        # Every lookup after the restart succeeds: connections broken by the outage are not handed out again.
        results = self.lookups(12, 4)
        self.assertEqual({s for s, _ in results}, {200}, (results, self.service.log_messages()[-20:]))
        self.assertIsNotNone(messages_after(self.service, f"GET /img/ad/{self.row}.png"))


if __name__ == "__main__":
    unittest.main()
