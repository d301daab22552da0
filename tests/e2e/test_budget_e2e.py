"""The memory budget (limits.memory_mb) with the real binary: many concurrent requests for a large picture (a
PNG decoded in bands, a BMP decoded whole) are all answered, with the same bytes as alone, within the budget
plus a margin; a client that hangs up while its request waits for room costs no decode; without the key the
budget is half of the memory less the process's allowance; a gzip bomb (a small body that inflates to far more
than the budget) keeps within it, ends, and holds no other request."""
import concurrent.futures
import http.client
import os
import re
import shutil
import socket
import struct
import sys
import tempfile
import time
import unittest
import zlib

import db
from harness import BINARY, PORT, Helper, Service, config_yaml, mysql_settings

MiB = 1 << 20
BUDGET_MB = 512
# Above the budget: the process's own start (threads, libraries, allocator arenas), one request that may
# run beyond the budget when every holder waits, and the allocator's slack.
RSS_MARGIN_MB = 256
# 4000 x 4000 RGB: a small file (rows of one colour each) that decodes to 64 MB of RGBA.
SIDE = 4000
# The BMP is decoded whole: its 27 MB body and 36 MB of RGBA at 3000 x 3000, one request's worth of which
# may run beyond the budget.
BMP_SIDE = 3000


def striped_png(width, height):
    raw = b"".join(b"\x00" + bytes(((y * 7) % 256, (y * 13) % 256, (y * 29) % 256)) * width
                   for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def striped_bmp(width, height):
    """A 24-bit bottom-up BMP (rows padded to 4 bytes: widths that are multiples of 4)."""
    rows = b"".join(bytes(((y * 11) % 256, (y * 3) % 256, (y * 17) % 256)) * width for y in range(height))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(rows), 0, 0, 14 + len(info)) + info + rows


def sanitized(binary):
    """Whether the binary is an AddressSanitizer build (its resident memory is then not the service's)."""
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


def get(target, timeout=120):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    try:
        conn.request("GET", target)
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


@unittest.skipUnless(mysql_settings(), "needs the test database")
class Budget(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.mkdtemp(prefix="imageserver-origin.")
        with open(os.path.join(cls.files, "large.png"), "wb") as f:
            f.write(striped_png(SIDE, SIDE))
        with open(os.path.join(cls.files, "large.bmp"), "wb") as f:
            f.write(striped_bmp(BMP_SIDE, BMP_SIDE))
        with open(os.path.join(cls.files, "small.png"), "wb") as f:
            f.write(striped_png(64, 64))
        with open(os.path.join(cls.files, "filler.bin"), "wb") as f:
            f.write(b"\x00" * (7 * MiB))
        cls.origin = Helper("origin.py", cls.files)
        cls.large = db.new_id()
        db.insert("web_article", "image", cls.large, f"http://127.0.0.1:{cls.origin.port}/large.png")
        cls.large_bmp = db.new_id()
        db.insert("web_article", "image", cls.large_bmp, f"http://127.0.0.1:{cls.origin.port}/large.bmp")
        cls.small = db.new_id()
        db.insert("web_article", "image", cls.small, f"http://127.0.0.1:{cls.origin.port}/small.png")
        # 131 MB of zeros sent as 130 KB with Content-Encoding: gzip.
        cls.bomb = db.new_id()
        db.insert("web_article", "image", cls.bomb, f"http://127.0.0.1:{cls.origin.port}/gzip-zeros/131")
        cls.slow = db.new_id()
        db.insert("web_article", "image", cls.slow, f"http://127.0.0.1:{cls.origin.port}/slow/filler.bin?bps=2000")

    @classmethod
    def tearDownClass(cls):
        cls.origin.stop()
        shutil.rmtree(cls.files, ignore_errors=True)

    def service(self, memory_mb):
        return Service(config_yaml(mysql_settings()) + f"limits:\n  memory_mb: {memory_mb}\n").start()

    def test_many_requests_for_a_large_picture_stay_within_the_budget(self):
        service = self.service(BUDGET_MB)
        try:
            self.assertIn(f"内存预算 {BUDGET_MB} MiB (limits.memory_mb)", service.log_messages())
            for picture, clients in ((f"{self.large}.png", 48), (f"{self.large_bmp}.jpg", 24)):
                with self.subTest(picture):
                    target = f"/img/article/{picture}?width=300"
                    status, alone = get(target)
                    self.assertEqual(status, 200)
                    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
                        answers = list(pool.map(lambda _: get(target), range(clients)))
                    self.assertEqual([s for s, _ in answers], [200] * clients)
                    self.assertTrue(all(body == alone for _, body in answers))
            peak = peak_rss_mb(service.proc.pid)
            print(f"peak RSS {peak:.0f} MiB with a budget of {BUDGET_MB} MiB", file=sys.stderr)
            if not sanitized(BINARY):
                self.assertLess(peak, BUDGET_MB + RSS_MARGIN_MB)
        finally:
            service.stop()

    def test_a_gzip_bomb_stays_within_the_budget_and_holds_no_other_request(self):
        service = self.service(BUDGET_MB)
        clients = 50
        try:
            with concurrent.futures.ThreadPoolExecutor(clients) as pool:
                bombs = [pool.submit(get, f"/img/article/{self.bomb}.jpg?width=300", 90) for _ in range(clients)]
                time.sleep(1.0)
                # An unrelated request is answered meanwhile, and soon (the bombs' transfers take turns).
                started = time.monotonic()
                status, _ = get(f"/img/article/{self.small}.png?width=32", 30)
                waited = time.monotonic() - started
                self.assertEqual(status, 200)
                # Every bomb ends: its body is cut at the body limit or inflates to no picture.
                self.assertEqual([b.result()[0] for b in bombs], [400] * clients)
            peak = peak_rss_mb(service.proc.pid)
            print(f"gzip bomb: peak RSS {peak:.0f} MiB with a budget of {BUDGET_MB} MiB; an unrelated request "
                  f"answered in {waited:.1f} s", file=sys.stderr)
            if not sanitized(BINARY):
                self.assertLess(peak, BUDGET_MB + RSS_MARGIN_MB)
        finally:
            service.stop()

    def test_without_the_key_the_budget_is_half_of_the_memory_less_an_allowance(self):
        service = Service(config_yaml(mysql_settings())).start()
        try:
            line = next((m for m in service.log_messages() if m.startswith("内存预算")), "")
            found = re.fullmatch(r"内存预算 (\d+) MiB \(half of (\d+) MiB, (.+), less (\d+) MiB for the process itself\)",
                                 line)
            self.assertTrue(found, line)
            budget, memory, allowance = int(found[1]), int(found[2]), int(found[4])
            self.assertEqual(allowance, min(384, memory // 2 // 4))
            self.assertLessEqual(abs(budget - (memory // 2 - allowance)), 1)
        finally:
            service.stop()

    def test_a_client_that_hangs_up_while_queued_costs_no_decode(self):
        # The trickled 7 MiB body holds almost half of a 16 MiB budget; the large picture (decoded in bands,
        # some 10 MiB with its conversion) then waits until the body goes.
        service = self.service(16)
        try:
            holder = socket.create_connection(("127.0.0.1", PORT))
            holder.sendall(f"GET /img/article/{self.slow}.jpg HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            self.assertTrue(service.wait_for_log("slow/filler.bin"))
            queued = socket.create_connection(("127.0.0.1", PORT))
            queued.sendall(f"GET /img/article/{self.large}.png?width=300 HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            time.sleep(1.0)
            queued.close()
            self.assertTrue(service.wait_for_log("客户端已断开 while waiting for memory"), service.log())
            holder.close()
            self.assertTrue(service.wait_for_log("canceled"), service.log())
            # Nothing is left held: the large picture is served again.
            status, body = get(f"/img/article/{self.large}.png?width=300")
            self.assertEqual(status, 200)
            messages = service.log_messages()
            self.assertFalse([m for m in messages if m.startswith("解码图像失败") and "canceled" not in m])
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
