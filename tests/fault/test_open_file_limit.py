"""The open-file limit: the service raises its soft limit to the hard one at start, so a soft limit of 256
holds 1,000 idle connections; at a hard limit of 256 the listener backs off while it is out of descriptors
and serves again once connections close, and a download that finds no descriptor fails on its own."""
import os
import re
import resource
import shutil
import socket
import tempfile
import time
import unittest

import db
import pictures
from fault_support import get, messages_after
from harness import PORT, Helper, Service, config_yaml, mysql_settings

LOW = 256
RAISED_TO = 4096
IDLE_CONNECTIONS = 1000
PROBE = b"GET / HTTP/1.1\r\nHost: a\r\n\r\n"
PROBE_ANSWER = b"404 page not found\n"


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def answered(sock, timeout):
    """Whether the listener's own 404 arrives on `sock` within `timeout` seconds."""
    sock.settimeout(timeout)
    data = b""
    try:
        while PROBE_ANSWER not in data:
            chunk = sock.recv(4096)
            if not chunk:
                return False
            data += chunk
    except socket.timeout:
        return False
    return True


def still_open(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1) != b""
    except BlockingIOError:
        return True
    finally:
        sock.setblocking(True)


@unittest.skipUnless(mysql_settings(), "needs the test database")
class OpenFileLimit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < IDLE_CONNECTIONS + 200 and hard >= IDLE_CONNECTIONS + 200:
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # our own client sockets
        cls.files = tempfile.mkdtemp(prefix="imageserver-nofile.")
        with open(os.path.join(cls.files, "p.png"), "wb") as f:
            f.write(pictures.png(40, 30))
        cls.origin = Helper("origin.py", cls.files)

    @classmethod
    def tearDownClass(cls):
        cls.origin.stop()
        shutil.rmtree(cls.files, ignore_errors=True)

    def setUp(self):
        self.socks = []
        self.addCleanup(self.close_all)

    def close_all(self):
        for s in self.socks:
            s.close()

    def picture_row(self):
        row = db.new_id()
        db.insert("web_ad", "image", row, f"http://127.0.0.1:{self.origin.port}/p.png")
        return row

    def start(self, soft, hard):
        service = Service(config_yaml(mysql_settings()), nofile=(soft, hard))
        service.start()
        self.addCleanup(service.stop)
        return service

    def test_soft_limit_raised_to_hard_holds_a_thousand_idle_connections(self):
        if resource.getrlimit(resource.RLIMIT_NOFILE)[0] < IDLE_CONNECTIONS + 200:
            self.skipTest("this process cannot open enough client sockets")
        service = self.start(LOW, RAISED_TO)
        self.assertIn(f"Open file limit: {RAISED_TO} (raised from {LOW})", service.log_messages())
        for _ in range(IDLE_CONNECTIONS):
            self.socks.append(socket.create_connection(("127.0.0.1", PORT), timeout=10))
        # Accepted, not left waiting in the listen queue: the service holds a descriptor for each.
        self.assertTrue(wait_until(lambda: open_descriptors(service.proc.pid) > IDLE_CONNECTIONS, 20),
                        open_descriptors(service.proc.pid))
        status, _ = get(f"/img/ad/{self.picture_row()}.png", 30)
        self.assertEqual(status, 200)
        self.assertTrue(all(still_open(s) for s in self.socks[:: IDLE_CONNECTIONS // 50]))
        self.assertNotIn("Accept error", service.log())

    def test_at_the_hard_limit_accept_backs_off_and_serves_again_once_connections_close(self):
        service = self.start(LOW, LOW)
        self.assertIn(f"Open file limit: {LOW}", service.log_messages())
        # A lookup first, so that the pool holds a database connection when descriptors run out.
        self.assertEqual(get("/img/ad/0.png", 30)[0], 404)

        # Idle connections, each answered once, until one is no longer accepted.
        waiting = None
        for _ in range(LOW + 10):
            sock = socket.create_connection(("127.0.0.1", PORT), timeout=10)
            self.socks.append(sock)
            sock.sendall(PROBE)
            if not answered(sock, 3):
                waiting = self.socks.pop()
                break
        self.assertIsNotNone(waiting, "every connection was accepted")
        self.addCleanup(waiting.close)
        delays = re.findall(r"http: Accept error: Too many open files; retrying in (\S+)", service.log())
        self.assertEqual(delays[:4], ["5ms", "10ms", "20ms", "40ms"])
        self.assertIn("1s", delays)
        self.assertNotIn("2s", delays)

        # Behind it in the queue, a request whose download will find no descriptor left.
        row = self.picture_row()
        starved = socket.create_connection(("127.0.0.1", PORT), timeout=10)
        self.addCleanup(starved.close)
        starved.sendall(f"GET /img/ad/{row}.png HTTP/1.1\r\nHost: a\r\n\r\n".encode())

        # One connection closes: the waiting one is accepted (and the pause starts again at 5 ms).
        self.socks.pop(0).close()
        self.assertTrue(answered(waiting, 10))
        self.assertTrue(wait_until(lambda: service.log().count("retrying in 5ms") >= 2, 5))
        # Another closes: the starved request is accepted and its download cannot open a socket.
        self.socks.pop(0).close()
        starved.settimeout(30)
        self.assertTrue(starved.recv(4096).startswith(b"HTTP/1.1 400 "))
        after = messages_after(service, f"GET /img/ad/{row}.png")
        self.assertTrue([m for m in after if m.startswith("下载图片失败 ")], after)

        # Once connections close, everything is served again.
        for _ in range(20):
            self.socks.pop(0).close()
        status, _ = get(f"/img/ad/{self.picture_row()}.png", 30)
        self.assertEqual(status, 200)
        self.assertEqual(service.proc.poll(), None)


if __name__ == "__main__":
    unittest.main()
