"""Tiny files whose headers declare 30000 x 30000 pixels (or the most the format allows), one per format,
and a GIF of many tiny frames."""
import os
import struct
import zlib

from harness import ROOT

SIDE = 30000
FIXTURES = os.path.join(ROOT, "tests", "decode", "fixtures")


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png():
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", SIDE, SIDE, 8, 6, 0, 0, 0)) +
            _chunk(b"IDAT", zlib.compress(b"\0" * 64)) + _chunk(b"IEND", b""))


def jpeg():
    with open(os.path.join(FIXTURES, "ycbcr444.jpg"), "rb") as f:
        data = bytearray(f.read())
    sof = data.index(b"\xff\xc0")
    data[sof + 5:sof + 9] = struct.pack(">HH", SIDE, SIDE)
    return bytes(data)


def gif():
    return (b"GIF89a" + struct.pack("<HHBBB", SIDE, SIDE, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff" +
            b"," + struct.pack("<HHHHB", 0, 0, SIDE, SIDE, 0) + b"\x02\x02\x44\x01\x00;")


def bmp():
    header = struct.pack("<IiiHHIIiiII", 40, SIDE, SIDE, 1, 24, 0, 0, 2835, 2835, 0, 0)
    pixels = b"\0" * 16
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 54) + header + pixels


def tiff():
    def entry(tag, kind, value):
        return struct.pack("<HHII", tag, kind, 1, value) if kind == 4 else struct.pack("<HHIHH", tag, kind, 1, value, 0)

    entries = [(256, 4, SIDE), (257, 4, SIDE), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 8), (277, 3, 1),
               (278, 4, SIDE), (279, 4, 16)]
    ifd = struct.pack("<H", len(entries)) + b"".join(entry(*e) for e in entries) + struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", 8 + 16) + b"\0" * 16 + ifd


def webp_lossless():
    # The lossless header holds at most 16384 x 16384 (268 megapixels).
    bits = (16384 - 1) | (16384 - 1) << 14
    vp8l = b"\x2f" + struct.pack("<I", bits) + b"\0" * 11
    return b"RIFF" + struct.pack("<I", 4 + 8 + len(vp8l)) + b"WEBPVP8L" + struct.pack("<I", len(vp8l)) + vp8l


def webp_extended():
    # An extended file whose canvas is 30000 x 30000 around a 1 x 1 lossless picture.
    vp8x = struct.pack("<I", 0) + (SIDE - 1).to_bytes(3, "little") + (SIDE - 1).to_bytes(3, "little")
    vp8l = b"\x2f" + struct.pack("<I", 0) + b"\0" * 11
    body = b"WEBP" + b"VP8X" + struct.pack("<I", len(vp8x)) + vp8x + b"VP8L" + struct.pack("<I", len(vp8l)) + vp8l
    return b"RIFF" + struct.pack("<I", len(body)) + body


ALL = {"png": png, "jpg": jpeg, "gif": gif, "bmp": bmp, "tif": tiff, "webp": webp_lossless,
       "vp8x.webp": webp_extended}


def _pack_codes(codes, bits_per_code):
    """LZW codes of a fixed width packed as GIF wants them: least significant bit first."""
    bits, count, packed = 0, 0, bytearray()
    for code in codes:
        bits |= code << count
        count += bits_per_code
        while count >= 8:
            packed.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        packed.append(bits & 0xFF)
    return packed


def many_frames_gif(frames, side=2):
    """A GIF of `frames` frames of side x side pixels, alternating two colours, 10 ms each, looping."""
    out = [b"GIF89a", struct.pack("<HHBBB", side, side, 0x80, 0, 0), b"\xff\x00\x00\x00\x00\xff",
           b"!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"]
    for i in range(frames):
        index = i % 2
        out.append(b"!\xf9\x04\x04\x01\x00\x00\x00")  # keep the frame, 10 ms
        out.append(b"," + struct.pack("<HHHHB", 0, 0, side, side, 0))
        # LZW with a minimum code size of 2: clear, `side*side` literal codes, end; 3-bit codes.
        packed = _pack_codes([4] + [index] * (side * side) + [5], 3)
        out.append(b"\x02" + bytes([len(packed)]) + bytes(packed) + b"\x00")
    out.append(b";")
    return b"".join(out)


def noisy_gif(width, height, frames, seed=1):
    """A GIF of `frames` full frames of random pixels in 256 colours: dear to encode losslessly, as a real
    animation of noise or film grain is. LZW without compression: a clear code before every 254 literals keeps
    every code at 9 bits."""
    import random

    rng = random.Random(seed)
    palette = bytes(rng.randrange(256) for _ in range(3 * 256))
    out = [b"GIF89a", struct.pack("<HHBBB", width, height, 0xF7, 0, 0), palette,
           b"!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"]
    for _ in range(frames):
        out.append(b"!\xf9\x04\x04\x0a\x00\x00\x00")  # keep the frame, 100 ms
        out.append(b"," + struct.pack("<HHHHB", 0, 0, width, height, 0))
        codes = []
        pixels = rng.randbytes(width * height)
        for start in range(0, len(pixels), 254):
            codes.append(256)
            codes.extend(pixels[start:start + 254])
        codes.append(257)
        packed = _pack_codes(codes, 9)
        blocks = b"".join(bytes([len(packed[i:i + 255])]) + packed[i:i + 255] for i in range(0, len(packed), 255))
        out.append(b"\x08" + blocks + b"\x00")
    out.append(b";")
    return b"".join(out)
