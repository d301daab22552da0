#!/usr/bin/env python3
"""Holds N requests open against the service, each one a slow download in the service.

Usage: slow_clients.py N PATH SECONDS
Opens N connections to 127.0.0.1:6001, sends GET PATH on each, prints "ready" once all are sent, and
keeps them open (reading nothing) for SECONDS or until stdin closes, then closes them all.
"""
import select
import socket
import sys
import time


def main():
    count, path, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    held = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", 6001), timeout=10)
        s.sendall(request)
        held.append(s)
    print("ready", flush=True)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        readable, _, _ = select.select([sys.stdin], [], [], min(1.0, max(0.0, deadline - time.monotonic())))
        if readable and not sys.stdin.readline():
            break
    for s in held:
        s.close()


if __name__ == "__main__":
    main()
