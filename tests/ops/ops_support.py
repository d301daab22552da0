"""What the operations tests share: free ports, a private MariaDB with rows, a real Prometheus server, and
the service's configuration with the operations keys."""
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))

from harness import ROOT, PORT, config_yaml, stop_process  # noqa: E402

import pymysql  # noqa: E402

MARIADB = os.path.join(ROOT, "scripts", "mariadb.sh")


def free_port():
    return int(subprocess.check_output([sys.executable, os.path.join(ROOT, "scripts", "free-port.py")]).strip())


def wait_until(predicate, timeout, interval=0.1):
    """Polls `predicate` until it gives something true (returned) or `timeout` seconds pass (None)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return None


def http_get(port, target, timeout=10, host="127.0.0.1", headers=None):
    """GET on a new connection: (status, headers as a dict with lower-case names, body)."""
    conn = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        conn.request("GET", target, headers=headers or {})
        resp = conn.getresponse()
        return resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read()
    finally:
        conn.close()


class PrivateMariaDB:
    """A MariaDB server of the test's own (it may be stopped and started again), with the schema."""

    DB, USER, PASSWORD = "ops", "ops", "ops-secret-7"

    def __init__(self, work):
        self.dir = os.path.join(work, "mariadb")
        self.port = free_port()
        self.start()
        subprocess.run([MARIADB, "schema", self.dir, self.DB, self.USER, self.PASSWORD], check=True, timeout=60)

    def start(self):
        subprocess.run([MARIADB, "start", self.dir, str(self.port)], check=True, timeout=120)

    def stop(self):
        subprocess.run([MARIADB, "stop", self.dir], check=True, timeout=60)

    def settings(self):
        return {"host": "127.0.0.1", "port": self.port, "user": self.USER, "password": self.PASSWORD,
                "database": self.DB}

    def insert(self, table, column, row_id, value):
        conn = pymysql.connect(host="127.0.0.1", port=self.port, user=self.USER, password=self.PASSWORD,
                               database=self.DB, autocommit=True)
        with conn, conn.cursor() as cur:
            cur.execute(f"INSERT INTO {table} (id, {column}) VALUES (%s, %s)", (row_id, value))


def service_config(mysql, extra=""):
    """The service's configuration: the database, then the operations keys given as YAML text."""
    return config_yaml(mysql) + extra


class Prometheus:
    """Debian's prometheus, scraping `targets` every second; its storage in a temporary directory."""

    def __init__(self, targets):
        self.dir = tempfile.mkdtemp(prefix="imageserver-prometheus.")
        self.port = free_port()
        config = os.path.join(self.dir, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: imageserver\n    static_configs:\n"
                    f"      - targets: {json.dumps(targets)}\n")
        self.log = open(os.path.join(self.dir, "prometheus.log"), "wb")
        self.proc = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={self.dir}/data",
             f"--web.listen-address=127.0.0.1:{self.port}", "--log.level=warn"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        if not wait_until(self._ready, 30):
            self.stop()
            raise RuntimeError("prometheus did not become ready")

    def _ready(self):
        try:
            return http_get(self.port, "/-/ready", timeout=2)[0] == 200
        except OSError:
            return False

    def query(self, expression):
        """The instant vector of `expression`: {frozenset of labels: value}."""
        url = f"http://127.0.0.1:{self.port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
        with urllib.request.urlopen(url, timeout=10) as resp:
            answer = json.load(resp)
        return {frozenset((k, v) for k, v in r["metric"].items() if k not in ("job", "instance")):
                float(r["value"][1]) for r in answer["data"]["result"]}

    def stop(self):
        stop_process(self.proc)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)
