#!/usr/bin/env python3
"""A local origin HTTP server for tests: serves files from a directory, plus routes for awkward answers.

Usage: origin.py DIRECTORY [--host ADDRESS] [--port N] [--exit-on-stdin-eof]
Binds 127.0.0.1 (or --host; port 0 unless --port is given) and prints the port as the first line of standard output.
HTTP/1.1 with keep-alive; one thread per connection. Stop it with SIGTERM or SIGINT; with
--exit-on-stdin-eof it also stops when its standard input closes (so it never outlives a crashed test).

Routes (FILE is a path below DIRECTORY):
  /FILE                 the file (404 with an HTML page when it does not exist)
  /status/N             status N with a small HTML page as body (e.g. /status/404)
  /reason/TEXT          404 whose reason phrase, X-Reason header and HTML page hold TEXT (percent-decoded, each
                        byte as it is; CR and LF left out of the head), for texts no log line may show raw
  /redirect/N/FILE      302 to /redirect/N-1/FILE; /redirect/0/FILE serves /FILE (N redirects in a row)
  /redirect-to?url=URL  302 to URL (another host)
  /gzip/FILE            the file gzip-compressed, with Content-Encoding: gzip
  /gzip-zeros/N         N MB of zero bytes gzip-compressed (about 1 KB per MB), with Content-Encoding: gzip
  /cut/FILE             announces the file's full Content-Length, sends the first half, then closes
  /reset/FILE           the same, but the connection ends with a TCP reset instead of a close
  /slow/FILE?bps=N      the file trickled at about N bytes per second (default 1000)
  /impatient/S/FILE     the file, but the connection is closed once no byte could be written for S seconds (a
                        client that stopped reading), as nginx does at its send_timeout
  /stall                a 200 head announcing 100 bytes, then no byte more (until the client goes away)
  /stall-head           reads the request and never answers
  /count                text body: how many TCP connections this server has accepted so far
  /headers              text body: the request's headers as received, one "Name: value" per line
A request whose target is an absolute URL (as a client sends to a forward proxy) is answered with 200,
the header X-Proxied-By: origin and the body "proxied URL"; nothing is forwarded.
"""
import argparse
import gzip
import http.server
import mimetypes
import os
import posixpath
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse
import zlib

from impatient_send import send_or_give_up

STALL_LIMIT_SECONDS = 600  # a stalled answer never holds its thread longer than this


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 4096
    allow_reuse_address = True

    def __init__(self, address, handler, root):
        super().__init__(address, handler)
        self.root = os.path.realpath(root)
        self.connections = 0
        self.lock = threading.Lock()
        self.zeros = {}  # MB -> their gzip form, made once

    def get_request(self):
        request = super().get_request()
        with self.lock:
            self.connections += 1
        return request


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "origin"

    def log_message(self, format, *args):  # quiet: tests read their own output
        pass

    # ---- helpers ----

    def send_body(self, status, body, content_type="application/octet-stream", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def page(self, status):
        reason = self.responses.get(status, ("Unknown",))[0]
        body = f"<html><head><title>{status} {reason}</title></head><body><h1>{status} {reason}</h1></body></html>\n"
        self.send_body(status, body.encode(), "text/html; charset=utf-8")

    def reason(self, text):
        in_head = text.replace("\r", "").replace("\n", "")
        body = f"<html><body><h1>{text}</h1></body></html>\n".encode("latin-1")
        self.send_response(404, in_head)
        self.send_header("Content-Type", "text/html")
        self.send_header("X-Reason", in_head)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_file(self, name):
        """The bytes of FILE below the root, or None (also for any path that leaves the root)."""
        path = os.path.realpath(os.path.join(self.server.root, posixpath.normpath("/" + name).lstrip("/")))
        if not (path == self.server.root or path.startswith(self.server.root + os.sep)) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def content_type(self, name):
        return mimetypes.guess_type(name)[0] or "application/octet-stream"

    def wait_for_client_to_leave(self):
        self.connection.settimeout(1.0)
        deadline = time.monotonic() + STALL_LIMIT_SECONDS
        while time.monotonic() < deadline:
            try:
                if not self.connection.recv(65536):
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        self.close_connection = True

    # ---- routes ----

    def do_GET(self):
        if self.path.startswith("http://") or self.path.startswith("https://"):
            return self.send_body(200, f"proxied {self.path}".encode(), "text/plain", [("X-Proxied-By", "origin")])
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        query = urllib.parse.parse_qs(url.query)
        parts = path.lstrip("/").split("/", 1)
        route, rest = parts[0], parts[1] if len(parts) > 1 else ""

        if route == "status" and rest.isdigit():
            return self.page(int(rest))
        if route == "reason" and rest:
            return self.reason(urllib.parse.unquote_to_bytes(url.path.split("/", 2)[2]).decode("latin-1"))
        if route == "redirect":
            count, _, name = rest.partition("/")
            if not count.isdigit():
                return self.page(400)
            if int(count) == 0:
                return self.serve_file(name)
            self.send_response(302)
            self.send_header("Location", f"/redirect/{int(count) - 1}/{name}")
            self.send_header("Content-Length", "0")
            return self.end_headers()
        if route == "redirect-to" and not rest and "url" in query:
            self.send_response(302)
            self.send_header("Location", query["url"][0])
            self.send_header("Content-Length", "0")
            return self.end_headers()
        if route == "gzip":
            data = self.read_file(rest)
            if data is None:
                return self.page(404)
            return self.send_body(200, gzip.compress(data), self.content_type(rest), [("Content-Encoding", "gzip")])
        if route == "gzip-zeros" and rest.isdigit():
            with self.server.lock:
                if rest not in self.server.zeros:
                    packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)  # 16+: the gzip wrapper
                    mb = b"\0" * 1000000
                    self.server.zeros[rest] = b"".join([packer.compress(mb) for _ in range(int(rest))] +
                                                       [packer.flush()])
                body = self.server.zeros[rest]
            return self.send_body(200, body, "image/jpeg", [("Content-Encoding", "gzip")])
        if route in ("cut", "reset"):
            data = self.read_file(rest)
            if data is None:
                return self.page(404)
            self.send_response(200)
            self.send_header("Content-Type", self.content_type(rest))
            self.send_header("Content-Length", str(max(len(data), 1)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            if route == "reset":
                # A zero linger time makes close() send RST. The socket is closed here, with its file
                # objects, so that the server's own shutdown (which would send FIN first) never runs on it.
                time.sleep(0.2)
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.rfile.close()
                self.connection.close()
            self.close_connection = True
            return
        if route == "impatient":
            seconds, _, name = rest.partition("/")
            data = self.read_file(name)
            if not seconds.isdigit() or data is None:
                return self.page(404)
            self.send_response(200)
            self.send_header("Content-Type", self.content_type(name))
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.flush()
            if not send_or_give_up(self.connection, data, int(seconds)):
                self.close_connection = True
            return
        if route == "slow":
            return self.serve_slowly(rest, int(query.get("bps", ["1000"])[0]))
        if route == "stall" and not rest:
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            return self.wait_for_client_to_leave()
        if route == "stall-head" and not rest:
            return self.wait_for_client_to_leave()
        if route == "count" and not rest:
            with self.server.lock:
                count = self.server.connections
            return self.send_body(200, str(count).encode(), "text/plain")
        if route == "headers" and not rest:
            text = "".join(f"{name}: {value}\n" for name, value in self.headers.items())
            return self.send_body(200, text.encode(), "text/plain")
        return self.serve_file(path.lstrip("/"))

    def serve_file(self, name):
        data = self.read_file(name)
        if data is None:
            return self.page(404)
        self.send_body(200, data, self.content_type(name))

    def serve_slowly(self, name, bps):
        data = self.read_file(name)
        if data is None:
            return self.page(404)
        bps = max(bps, 1)
        self.send_response(200)
        self.send_header("Content-Type", self.content_type(name))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.flush()
        slice_size = max(1, bps // 10)
        for start in range(0, len(data), slice_size):
            self.wfile.write(data[start : start + slice_size])
            self.wfile.flush()
            time.sleep(slice_size / bps)


def main():
    parser = argparse.ArgumentParser(description="local origin HTTP server for tests")
    parser.add_argument("directory")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    args = parser.parse_args()
    server = Server((args.host, args.port), Handler, args.directory)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown, daemon=True).start())
    if args.exit_on_stdin_eof:

        def watch_stdin():
            while sys.stdin.buffer.read(4096):
                pass
            server.shutdown()

        threading.Thread(target=watch_stdin, daemon=True).start()
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    server.server_close()


if __name__ == "__main__":
    main()
