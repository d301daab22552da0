"""Animations under load with the real binary and limits.memory_mb: clients that hang up cost no
conversion (each request logs where it stopped), and many clients of a large GIF stay within the budget
plus a margin, every one answered with the same bytes as alone."""
import concurrent.futures
import http.client
import os
import random
import shutil
import socket
import struct
import sys
import tempfile
import time
import unittest

import db
import pictures
from harness import BINARY, PORT, Helper, Service, config_yaml, mysql_settings
from test_budget_e2e import RSS_MARGIN_MB, peak_rss_mb, sanitized

BUDGET_MB = 512


def lzw_literals(indices):
    """GIF image data for 8-bit indices, every pixel a literal code (9 bits wide: a clear code every 200)."""
    out, acc, bits = bytearray(), 0, 0
    codes = []
    for start in range(0, len(indices), 200):
        codes.append(256)
        codes.extend(indices[start:start + 200])
    codes.append(257)
    for code in codes:
        acc |= code << bits
        bits += 9
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    blocks = b"".join(bytes([len(out[i:i + 255])]) + out[i:i + 255] for i in range(0, len(out), 255))
    return b"\x08" + blocks + b"\x00"


def gif(width, height, frames):
    """A GIF89a of a 256-colour map; `frames` lists (left, top, width, height, indices)."""
    palette = b"".join(bytes(((i * 37) % 256, (i * 91) % 256, (i * 53) % 256)) for i in range(256))
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + palette
    for left, top, w, h, indices in frames:
        out += b"\x21\xf9\x04\x00" + struct.pack("<H", 5) + b"\x00\x00"
        out += b"\x2c" + struct.pack("<HHHHB", left, top, w, h, 0) + lzw_literals(indices)
    return out + b"\x3b"


def noise_gif(width, height, count):
    rng = random.Random(7)
    return gif(width, height, [(0, 0, width, height, [rng.randrange(256) for _ in range(width * height)])
                               for _ in range(count)])


def large_gif(side, count):
    """A side x side screen of coloured regions, then a box that moves over it, frame by frame."""
    first = [((y * 8 // side) * 8 + x * 8 // side) for y in range(side) for x in range(side)]
    frames = [(0, 0, side, side, first)]
    box = 60
    for f in range(1, count):
        frames.append(((f * 13) % (side - box), (f * 29) % (side - box), box, box, [(f * 5) % 256] * (box * box)))
    return gif(side, side, frames)


def get(target, timeout=600):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    try:
        conn.request("GET", target)
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


@unittest.skipUnless(mysql_settings(), "needs the test database")
class AnimationLoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.mkdtemp(prefix="imageserver-origin.")
        for name, data in (("noise.gif", noise_gif(200, 150, 8)), ("large.gif", large_gif(1000, 12)),
                           ("tiny.gif", pictures.gif())):
            with open(os.path.join(cls.files, name), "wb") as f:
                f.write(data)
        cls.origin = Helper("origin.py", cls.files)
        cls.ids = {}
        for name in ("noise.gif", "large.gif", "tiny.gif"):
            cls.ids[name] = db.new_id()
            db.insert("web_article", "image", cls.ids[name], f"http://127.0.0.1:{cls.origin.port}/{name}")

    @classmethod
    def tearDownClass(cls):
        cls.origin.stop()
        shutil.rmtree(cls.files, ignore_errors=True)

    def service(self):
        return Service(config_yaml(mysql_settings()) + f"limits:\n  memory_mb: {BUDGET_MB}\n").start()

    def test_clients_that_hang_up_cost_no_conversion(self):
        service = self.service()
        try:
            clients = []
            for _ in range(20):
                s = socket.create_connection(("127.0.0.1", PORT))
                s.sendall(f"GET /img/article/{self.ids['noise.gif']}.jpg HTTP/1.1\r\nHost: x\r\n\r\n".encode())
                clients.append(s)
            time.sleep(0.5)
            for s in clients:
                s.close()
            # Every request says where it stopped, in one line: a conversion between two frames, a request
            # still waiting for a thread or for room, or a download cut off (its own failure line). A
            # conversion run to its end would take minutes and say nothing.
            def stopped():
                lines = service.log().splitlines()
                stages = [line.split("客户端已断开 ", 1)[1] for line in lines if "客户端已断开 " in line]
                cut = [line for line in lines if "读取图片失败" in line and "canceled" in line]
                return stages, len(stages) + len(cut)

            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and stopped()[1] < 20:
                time.sleep(0.1)
            time.sleep(0.5)  # a second line for one request would show by now
            stages, requests = stopped()
            self.assertEqual(requests, 20, service.log())
            self.assertIn("between frames", stages)
            self.assertTrue(set(stages) <= {"between frames", "before converting", "while waiting for memory",
                                            "while waiting for a compute thread"},
                            stages)
            self.assertFalse([m for m in service.log_messages() if "转换图片失败" in m])
            # Nothing is left held: another animation is served at once.
            status, body = get(f"/img/article/{self.ids['tiny.gif']}.jpg", timeout=30)
            self.assertEqual(status, 200)
            self.assertEqual(body[:4], b"RIFF")
        finally:
            service.stop()

    def test_many_clients_of_a_large_gif_stay_within_the_budget(self):
        service = self.service()
        try:
            target = f"/img/article/{self.ids['large.gif']}.jpg"
            status, alone = get(target)
            self.assertEqual(status, 200)
            clients = 60
            started = time.monotonic()
            with concurrent.futures.ThreadPoolExecutor(clients) as pool:
                answers = list(pool.map(lambda _: get(target), range(clients)))
            self.assertEqual([s for s, _ in answers], [200] * clients)
            self.assertTrue(all(body == alone for _, body in answers))
            peak = peak_rss_mb(service.proc.pid)
            print(f"peak RSS {peak:.0f} MiB with a budget of {BUDGET_MB} MiB, {clients} clients in "
                  f"{time.monotonic() - started:.0f} s", file=sys.stderr)
            if not sanitized(BINARY):
                self.assertLess(peak, BUDGET_MB + RSS_MARGIN_MB)
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
