"""The listener around the image route, through the running binary."""
import ctypes
import http.client
import os
import re
import socket
import unittest

from harness import PORT, Service, config_yaml, raw_request, take_port_lock

PREFIXED = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [\w.]+\.cpp:\d+: ")
DATE_TIME_ONLY = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (?!\S+\.cpp:)")


def request(method, target, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    conn.request(method, target, body=body, headers=headers or {})
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp, data


class Front(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # No data directory: the defaults are used and the lookup fails, which is all these tests need.
        cls.service = Service().start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_paths_outside_the_route_get_the_listeners_404(self):
        before = len(self.service.log_messages())
        for path in ("/", "/favicon.ico", "/IMG/ad/12.jpg", "/imgx"):
            resp, data = request("GET", path)
            self.assertEqual(resp.status, 404, path)
            self.assertEqual(data, b"404 page not found\n")
            self.assertEqual(resp.getheader("Content-Type"), "text/plain; charset=utf-8")
            self.assertEqual(resp.getheader("X-Content-Type-Options"), "nosniff")
        self.assertEqual(len(self.service.log_messages()), before, "nothing is logged for them")

    def test_redirects_keep_the_query(self):
        cases = [
            ("/img", "/img/"),
            ("/img?width=10", "/img/?width=10"),
            ("/img/ad/../ad/12.jpg", "/img/ad/12.jpg"),
            ("//img/ad/12.jpg", "/img/ad/12.jpg"),
            ("/img/./ad//12.jpg?fit=inside", "/img/ad/12.jpg?fit=inside"),
        ]
        for target, location in cases:
            resp, data = request("GET", target)
            self.assertEqual(resp.status, 301, target)
            self.assertEqual(resp.getheader("Location"), location, target)
            self.assertEqual(resp.getheader("Content-Type"), "text/html; charset=utf-8")
            self.assertIn(b"Moved Permanently", data)
        resp, data = request("HEAD", "/img")
        self.assertEqual((resp.status, data), (301, b""))

    def test_every_method_reaches_the_handler_and_head_has_no_body(self):
        for method in ("GET", "POST", "PUT", "DELETE", "HEAD"):
            resp, data = request(method, "/img/ad/12.gif", body=b"x" * 1000 if method != "HEAD" else None)
            self.assertEqual((resp.status, data), (404, b""), method)
            self.assertTrue(self.service.wait_for_log(f"{method} /img/ad/12.gif"), method)

    def test_options_star_and_other_methods_on_star(self):
        answer = raw_request(b"OPTIONS * HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer)
        answer = raw_request(b"GET * HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 400"), answer)
        self.assertIn(b"\r\nConnection: close\r\n", answer)

    def test_keep_alive_survives_a_discarded_body(self):
        with socket.create_connection(("127.0.0.1", PORT), timeout=10) as s:
            body = b"y" * 200_000
            s.sendall(b"POST /img/x HTTP/1.1\r\nHost: a\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            s.sendall(b"GET / HTTP/1.1\r\nHost: a\r\n\r\n")
            got = b""
            while got.count(b"HTTP/1.1 ") < 2 or not got.endswith(b"404 page not found\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
            self.assertEqual(got.count(b"HTTP/1.1 404"), 2, got)

    def test_bad_heads_are_refused_and_the_connection_closed(self):
        answer = raw_request(b"GET /img/ad/1.jpg HTTP/1.1\r\nHost: a\r\nX-Big: " + b"a" * (1 << 20 | 5000) +
                             b"\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 431"), answer[:100])
        answer = raw_request(b"THIS IS NOT HTTP\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 400"), answer[:100])

    def test_semicolon_in_the_query_is_warned_about(self):
        request("GET", "/img/ad/12.jpg?width=300;height=200")
        self.assertTrue(self.service.wait_for_log(
            "http: URL query contains semicolon, which is no longer a supported separator; "
            "parts of the query may be stripped when parsed"))

    def test_log_prefixes(self):
        request("GET", "/img/")
        self.assertTrue(self.service.wait_for_log("URL 格式错误 []"))
        lines = self.service.log().splitlines()
        self.assertRegex(lines[0], DATE_TIME_ONLY)
        self.assertIn(f"读取配置文件失败 Config File \"config\" Not Found in \"[{self.service.dir}/data]\"",
                      lines[0])
        for line in lines[1:]:
            if line.startswith("\t") or line.startswith(" "):
                continue
            self.assertRegex(line, PREFIXED)
        self.assertRegex(lines[1], r"Open file limit: \d+")
        self.assertIn("Server is running at http://localhost:6001", lines[2])


def listening_inodes(port):
    """The socket inodes listening on `port`, from the kernel's tables."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.read().splitlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[1].endswith(":%04X" % port):
                    inodes.add(fields[9])
    return inodes


class StartUp(unittest.TestCase):
    def test_port_taken_logs_the_start_message_and_the_error_then_exits_one(self):
        service = Service(config_yaml({"host": "127.0.0.1", "port": 1}))
        service.lock = take_port_lock()
        self.addCleanup(service.release)
        blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            blocker.bind(("0.0.0.0", PORT))
            blocker.listen()
        except OSError:
            blocker.close()
            self.skipTest("port 6001 is in use")
        try:
            service.start(wait=False)
            self.assertEqual(service.wait_exit(), 1)
            messages = service.log_messages()
            self.assertEqual(messages[-2], "Server is running at http://localhost:6001")
            self.assertRegex(messages[-1], r"^listen tcp \S*:6001: Address already in use$")
            self.assertRegex(service.log().splitlines()[-1], r" main\.cpp:\d+: listen tcp ")
            self.assertEqual(service.stdout(), "")
        finally:
            blocker.close()


    def test_listener_that_fails_for_good_is_said_and_exits_one(self):
        # The listening socket shut down from outside (a copy of it taken with pidfd_getfd): accept then
        # fails with EINVAL, which no retry mends.
        if not hasattr(os, "pidfd_open"):
            self.skipTest("no pidfd_open")
        service = Service(config_yaml({"host": "127.0.0.1", "port": 1})).start()
        try:
            listening = {f"socket:[{inode}]" for inode in listening_inodes(PORT)}
            fds = [int(fd) for fd in os.listdir(f"/proc/{service.proc.pid}/fd")
                   if os.readlink(f"/proc/{service.proc.pid}/fd/{fd}") in listening]
            self.assertEqual(len(fds), 1)
            libc = ctypes.CDLL(None, use_errno=True)
            pidfd = os.pidfd_open(service.proc.pid)
            copy = libc.syscall(438, pidfd, fds[0], 0)  # pidfd_getfd
            os.close(pidfd)
            if copy < 0:
                self.skipTest("pidfd_getfd: " + os.strerror(ctypes.get_errno()))
            with socket.socket(fileno=copy) as sock:
                sock.shutdown(socket.SHUT_RD)
            self.assertEqual(service.wait_exit(), 1)
            self.assertRegex(service.log_messages()[-1], r"^accept tcp \S*:6001: Invalid argument$")
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
