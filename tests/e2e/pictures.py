"""Small pictures made on the spot, so the tests need no binary fixtures."""
import os
import struct
import zlib


def rgb_png(width, height, raw, level=6):
    """An 8-bit RGB PNG of `raw`: its rows, each a filter byte and the row's pixels; zlib at `level`."""
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            _chunk(b"IDAT", zlib.compress(raw, level)) + _chunk(b"IEND", b""))


def png(width=4, height=3, rgb=(200, 30, 40)):
    return rgb_png(width, height, b"".join(b"\x00" + bytes(rgb) * width for _ in range(height)))


def gradient_png(width, height):
    """An RGB PNG whose colour changes along both axes, so that a crop and a squeeze give other pixels."""
    def row(y):
        return b"\x00" + b"".join(bytes((x * 255 // width, y * 255 // height, 128)) for x in range(width))

    return rgb_png(width, height, b"".join(row(y) for y in range(height)))


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def gif():
    """A 1x1 two-colour GIF89a."""
    return (b"GIF89a\x01\x00\x01\x00\x80\x00\x00" + b"\xff\x00\x00\x00\x00\xff" +
            b"\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00" + b"\x02\x02\x44\x01\x00" + b"\x3b")


def webp_size(data):
    """(width, height) of a WebP file, from its VP8X, VP8 or VP8L chunk; None if it is not WebP."""
    if len(data) < 30 or data[:4] != b"RIFF" or data[8:12] != b"WEBP":
        return None
    kind = data[12:16]
    if kind == b"VP8X":
        return (int.from_bytes(data[24:27], "little") + 1, int.from_bytes(data[27:30], "little") + 1)
    if kind == b"VP8 ":
        return (int.from_bytes(data[26:28], "little") & 0x3FFF, int.from_bytes(data[28:30], "little") & 0x3FFF)
    if kind == b"VP8L":
        bits = int.from_bytes(data[21:25], "little")
        return ((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1)
    return None


# The decoders' small sample files, reused here as sources.
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "decode", "fixtures")
