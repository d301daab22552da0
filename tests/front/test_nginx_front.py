"""The nginx configuration of deploy/ in front of the real service: pictures are kept by their Cache-Control,
so a repeated request never reaches the service, while failures always do; and a request hidden in another
request's body reaches the service neither through the front nor straight."""
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import db  # noqa: E402
import pictures  # noqa: E402
from harness import PORT, Helper, Service, config_yaml, mysql_settings, stop_process  # noqa: E402

NGINX = shutil.which("nginx", path=os.environ.get("PATH", "") + ":/usr/sbin")
DEPLOY_CONF = os.path.join(ROOT, "deploy", "nginx", "imageserver.conf")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def first_status(port, data, timeout=10):
    """Sends raw bytes to 127.0.0.1:port and returns the status of the first answer (None: no answer)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        received = b""
        try:
            while b"\r\n" not in received:
                chunk = s.recv(65536)
                if not chunk:
                    break
                received += chunk
        except socket.timeout:
            pass
    line = received.split(b"\r\n", 1)[0].split(b" ")
    return int(line[1]) if len(line) > 1 and line[0].startswith(b"HTTP/1.") and line[1].isdigit() else None


def smuggling_attempts(path):
    """Requests whose body holds a whole request of its own, should a reader frame the body another way:
    (name, bytes, the service's status)."""
    def hidden(n):
        return f"GET /img/smuggled/{n}.jpg HTTP/1.1\r\nHost: x\r\n\r\n".encode()

    def post(fields, body, version="1.1"):
        return f"POST {path} HTTP/{version}\r\nHost: front\r\n{fields}\r\n".encode() + body

    end = b"0\r\n\r\n"
    inside = hidden(3)
    return [
        ("gzip", post("Transfer-Encoding: gzip\r\n", end + hidden(1)), 400),
        ("identity", post("Transfer-Encoding: identity\r\n", end + hidden(2)), 501),
        ("gzip, chunked", post("Transfer-Encoding: gzip, chunked\r\n",
                               b"%x\r\n" % len(inside) + inside + b"\r\n" + end), 404),
        ("chunked, gzip", post("Transfer-Encoding: chunked, gzip\r\n", end + hidden(4)), 400),
        ("empty", post("Transfer-Encoding: \r\n", end + hidden(5)), 400),
        ("length and chunked", post(f"Content-Length: {len(end + hidden(6))}\r\nTransfer-Encoding: chunked\r\n",
                                    end + hidden(6)), 400),
        ("HTTP/1.0 chunked", post("Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n", end + hidden(7),
                                  version="1.0"), 400),
    ]


def front_config(prefix, port):
    """The deployed server block, moved onto a loopback port and a private cache, inside a minimal main file."""
    with open(DEPLOY_CONF) as f:
        site = f.read()
    for old, new in (("listen 80;", f"listen 127.0.0.1:{port};"),
                     ("/var/cache/nginx/imageserver", os.path.join(prefix, "cache"))):
        assert old in site, f"{DEPLOY_CONF} no longer holds {old!r}"
        site = site.replace(old, new)
    with open(os.path.join(prefix, "imageserver.conf"), "w") as f:
        f.write(site)
    temp = os.path.join(prefix, "temp")
    # As root the workers would switch to an unprivileged user that cannot write the private directories.
    user = "user root;\n" if os.geteuid() == 0 else ""
    main = f"""{user}worker_processes 1;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log {prefix}/access.log;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    include {prefix}/imageserver.conf;
}}
"""
    path = os.path.join(prefix, "nginx.conf")
    with open(path, "w") as f:
        f.write(main)
    return path


class Nginx:
    def __init__(self):
        self.prefix = tempfile.mkdtemp(prefix="imageserver-nginx.")
        os.makedirs(os.path.join(self.prefix, "temp"))
        self.port = free_port()
        conf = front_config(self.prefix, self.port)
        self.proc = subprocess.Popen([NGINX, "-p", self.prefix, "-e", os.path.join(self.prefix, "error.log"),
                                      "-c", conf, "-g", "daemon off;"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("nginx exited: " + self.proc.stderr.read().decode(errors="replace"))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("nginx did not open its port")

    def stop(self):
        stop_process(self.proc)
        self.proc.stderr.close()
        shutil.rmtree(self.prefix, ignore_errors=True)

    def request(self, method, target):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        conn.request(method, target)
        resp = conn.getresponse()
        body = resp.read()
        conn.close()
        return resp, body


@unittest.skipUnless(NGINX, "nginx is not installed (Debian package nginx; scripts/install-deps.sh --tests)")
@unittest.skipUnless(mysql_settings(), "needs the test database")
class CachingFront(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.mkdtemp(prefix="imageserver-origin.")
        with open(os.path.join(cls.files, "wide.png"), "wb") as f:
            f.write(pictures.png(40, 20))
        cls.origin = Helper("origin.py", cls.files)
        cls.picture_id = db.new_id()
        db.insert("web_article", "image", cls.picture_id, f"http://127.0.0.1:{cls.origin.port}/wide.png")
        cls.missing_id = db.new_id()
        cls.service = Service(config_yaml(mysql_settings())).start()
        try:
            cls.front = Nginx()
        except Exception:
            cls.service.stop()
            cls.origin.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.front.stop()
        cls.service.stop()
        cls.origin.stop()
        shutil.rmtree(cls.files, ignore_errors=True)

    def reached_service(self, path):
        """How many requests for this path the service has logged (it logs every one it handles)."""
        return sum(1 for m in self.service.log_messages() if m in (f"GET {path}", f"HEAD {path}"))

    def test_a_repeated_picture_is_answered_from_the_cache(self):
        path = f"/img/article/{self.picture_id}.jpg"
        resp, first = self.front.request("GET", path + "?width=10")
        self.assertEqual((resp.status, resp.getheader("X-Cache-Status")), (200, "MISS"))
        self.assertEqual(pictures.webp_size(first), (10, 5))
        self.assertEqual(resp.getheader("Cache-Control"), "max-age=31536000")
        self.assertEqual(self.reached_service(path), 1)

        for method in ("GET", "HEAD", "GET"):
            resp, body = self.front.request(method, path + "?width=10")
            self.assertEqual((resp.status, resp.getheader("X-Cache-Status")), (200, "HIT"), method)
            self.assertEqual(resp.getheader("Content-Type"), "image/webp")
            self.assertEqual(body, first if method == "GET" else b"")
        self.assertEqual(self.reached_service(path), 1, "a cached picture reached the service")

        # Another query is another picture: the service makes it once, then the front keeps it too.
        for status in ("MISS", "HIT"):
            resp, body = self.front.request("GET", path + "?width=20")
            self.assertEqual((resp.status, resp.getheader("X-Cache-Status")), (200, status))
            self.assertEqual(pictures.webp_size(body), (20, 10))
        self.assertEqual(self.reached_service(path), 2)

    def test_failures_are_never_cached(self):
        cases = [
            (f"/img/ad/{self.missing_id}.jpg", "", 404),  # no such row
            (f"/img/article/{self.picture_id}.jpg", "?width=10&fit=inside", 400),  # a conversion that fails
        ]
        for path, query, status in cases:
            before = self.reached_service(path)
            for _ in range(2):
                resp, body = self.front.request("GET", path + query)
                self.assertEqual((resp.status, body), (status, b""), path + query)
                self.assertIsNone(resp.getheader("Cache-Control"))
                self.assertNotEqual(resp.getheader("X-Cache-Status"), "HIT")
            self.assertEqual(self.reached_service(path), before + 2, path + query)

    def test_no_request_hidden_in_a_body_reaches_the_service(self):
        path = f"/img/ad/{self.missing_id}.jpg"  # handled (404) whenever a request is framed right
        through_front = {}
        for name, data, status in smuggling_attempts(path):
            through_front[name] = first_status(self.front.port, data)
            self.assertEqual(first_status(PORT, data), status, f"{name}, straight to the service")
        # The front's connections to the service are still in step: a picture comes back as itself.
        resp, body = self.front.request("GET", f"/img/article/{self.picture_id}.jpg?width=8")
        self.assertEqual((resp.status, pictures.webp_size(body)), (200, (8, 4)))
        reached = [m for m in self.service.log_messages() if "smuggled" in m]
        self.assertEqual(reached, [], f"statuses through the front: {through_front}")


if __name__ == "__main__":
    unittest.main()
