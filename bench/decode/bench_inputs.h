// Photo-like test pictures encoded in memory by each format's own library, for the decode benchmarks.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Smooth gradients with a little noise, so the encoders cannot make it trivial. RGB, 3 bytes per pixel.
Bytes PhotoRgb(int width, int height);

Bytes EncodeJpeg(const Bytes& rgb, int width, int height, int quality, bool subsample420);
Bytes EncodePng(const Bytes& rgb, int width, int height);
Bytes EncodeGif(const Bytes& rgb, int width, int height);
Bytes EncodeBmp(const Bytes& rgb, int width, int height);
Bytes EncodeTiff(const Bytes& rgb, int width, int height);
Bytes EncodeWebp(const Bytes& rgb, int width, int height, float quality);
