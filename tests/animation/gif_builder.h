// Writes small GIF streams byte by byte, so tests can build well-formed animations as well as the broken
// ones a real encoder would refuse to write. Image data is LZW-encoded here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using Rgb = std::array<uint8_t, 3>;

struct GifImage {
  GifImage(int l, int t, int w, int h, std::vector<uint8_t> idx = {}, std::vector<Rgb> local = {})
      : left(l), top(t), width(w), height(h), indices(std::move(idx)), local_colors(std::move(local)) {}

  int left, top, width, height;
  std::vector<uint8_t> indices;   // width × height colour indices, top row first
  std::vector<Rgb> local_colors;  // a local colour map when not empty (size padded to a power of 2)
  bool interlace = false;         // indices are still given top row first; the builder reorders them
  int min_code_size = 0;          // 0: derived from the colour map
};

class GifBuilder {
 public:
  // "GIF89a", the logical screen and an optional global colour map.
  GifBuilder(int width, int height, std::vector<Rgb> global_colors = {}, int background_index = 0);

  // Graphic control: delay in hundredths of a second, disposal method 0..7, transparent index or -1.
  GifBuilder& Control(int delay, int disposal = 0, int transparent = -1);
  // A NETSCAPE2.0 (or other) application extension with the loop sub-block.
  GifBuilder& Loop(int count, const std::string& name = "NETSCAPE2.0");
  GifBuilder& Image(const GifImage& image);
  // An image of one colour index covering the rectangle.
  GifBuilder& Fill(int left, int top, int width, int height, uint8_t index);
  GifBuilder& Raw(const std::vector<uint8_t>& bytes);
  GifBuilder& Trailer();

  const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  void Short(int value);
  int global_bits_ = 0;
  std::vector<uint8_t> out_;
};

// The GIF image data (code size byte, sub-blocks, terminator) for `indices`.
std::vector<uint8_t> LzwImageData(const std::vector<uint8_t>& indices, int min_code_size);
