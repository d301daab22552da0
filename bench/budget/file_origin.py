#!/usr/bin/env python3
"""An origin for large files under many connections: each answer is sent from the file with sendfile(2),
so a thousand answers in flight cost the origin no copy of the file each (tests/servers/origin.py reads the
whole file into memory for every request).

Usage: file_origin.py DIRECTORY   (binds 127.0.0.1 on a free port and prints it as the first line)
"""
import http.server
import os
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        path = os.path.join(self.server.root, os.path.basename(self.path.split("?")[0]))
        try:
            fd = os.open(path, os.O_RDONLY)
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        try:
            size = os.fstat(fd).st_size
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            offset = 0
            while offset < size:
                sent = os.sendfile(self.connection.fileno(), fd, offset, size - offset)
                if sent == 0:
                    break
                offset += sent
        except OSError:
            self.close_connection = True
        finally:
            os.close(fd)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 4096


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.root = sys.argv[1]
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
