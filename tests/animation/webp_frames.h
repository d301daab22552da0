// Reads an animated (or still) WebP back through libwebp's demuxer and animation decoder.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct DecodedFrame {
  int end_ms = 0;                // timestamp at which the frame ends
  std::vector<uint32_t> pixels;  // composed canvas, ARGB words; every transparent pixel is 0
};

struct DecodedAnimation {
  bool ok = false;
  bool animated = false;  // the file has an animation (VP8X with ANIM), not a plain still
  int width = 0, height = 0;
  int loop_count = 0;
  uint32_t bgcolor = 0;  // as stored: ARGB word
  std::vector<DecodedFrame> frames;
};

DecodedAnimation DecodeWebPAnimation(std::span<const uint8_t> webp);
