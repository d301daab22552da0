"""What the fault and hostile-input tests share: the end-to-end harness, timed requests, and a raw TCP
server that answers each request as its path says (for the bucket stand-in's bad days)."""
import http.client
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))

from harness import PORT  # noqa: E402


def get(target, timeout=90):
    """GET on a new connection; gives (status, seconds taken)."""
    start = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    try:
        conn.request("GET", target)
        resp = conn.getresponse()
        resp.read()
        return resp.status, time.monotonic() - start
    finally:
        conn.close()


def messages_after(service, request_line, timeout=10):
    """The log messages that follow `request_line` up to the next request line of the image route."""
    if not service.wait_for_log(request_line, timeout):
        return None
    messages = service.log_messages()
    start = messages.index(request_line)
    after = []
    for m in messages[start + 1:]:
        if m.startswith(("GET /img/", "HEAD /img/")):
            break
        after.append(m)
    return after


class RawServer:
    """A TCP server on 127.0.0.1 whose answers come from `answer(path)`: bytes to send then close, or None
    to keep the connection open without a byte until the client leaves (bounded by `stall_limit`)."""

    def __init__(self, answer, stall_limit=180):
        self.answer = answer
        self.stall_limit = stall_limit
        self.sock = socket.create_server(("127.0.0.1", 0), backlog=128)
        self.port = self.sock.getsockname()[1]
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        self.sock.settimeout(0.2)
        while not self.stopped.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            conn.settimeout(1.0)
            head = b""
            deadline = time.monotonic() + 10
            while b"\r\n\r\n" not in head and time.monotonic() < deadline:
                try:
                    chunk = conn.recv(65536)
                except socket.timeout:
                    continue
                if not chunk:
                    return
                head += chunk
            parts = head.split(b" ", 2)
            path = parts[1].decode("latin-1") if len(parts) > 2 else ""
            reply = self.answer(path)
            if reply is not None:
                try:
                    conn.sendall(reply)
                except OSError:
                    pass
                return
            deadline = time.monotonic() + self.stall_limit
            while time.monotonic() < deadline and not self.stopped.is_set():
                try:
                    if not conn.recv(65536):
                        return
                except socket.timeout:
                    continue
                except OSError:
                    return

    def stop(self):
        self.stopped.set()
        self.sock.close()
        self.thread.join(timeout=5)
