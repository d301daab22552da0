#!/usr/bin/env python3
"""Opens N keep-alive connections to the service, each after one answered request, and prints the
service's resident memory (KiB) while they are all held open."""
import resource
import socket
import sys
import time

count, pid = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 100)), hard))

conns = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", 6001), timeout=10)
    s.sendall(b"GET / HTTP/1.1\r\nHost: bench\r\n\r\n")
    conns.append(s)
for s in conns:
    got = b""
    while not got.endswith(b"404 page not found\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        got += chunk
time.sleep(1)
with open(f"/proc/{pid}/status") as f:
    rss = next(line.split()[1] for line in f if line.startswith("VmRSS"))
print(rss)
for s in conns:
    s.close()
