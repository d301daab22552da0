/*
 * Appends GIF blocks to one byte vector in the order the calls are chained, checking nothing, so
 * call order is file order and broken streams can be written on purpose. The constructor keeps the
 * global map's bit count, which Image needs later to pick an LZW code size. Image puts the rows in
 * stored order and passes them to LzwImageData, which packs the codes bit by bit and cuts them
 * into sub-blocks.
 */
#include "tests/animation/gif_builder.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

// Bits of a colour map size field for `count` colours (at least 2 colours).
int MapBits(size_t count) {
  // Rounds up to a power of two: 3 colours give 2 bits, 5 give 3.
  int bits = 1;
  while ((size_t{1} << bits) < count) ++bits;
  return bits;
}

void AppendMap(std::vector<uint8_t>& out, const std::vector<Rgb>& colors, int bits) {
  for (size_t i = 0; i < (size_t{1} << bits); ++i) {
    const Rgb c = i < colors.size() ? colors[i] : Rgb{0, 0, 0};
    out.insert(out.end(), c.begin(), c.end());
  }
}

class BitWriter {
 public:
  void Put(int code, int width) {
    // Codes fill each byte from its low end: 4 and then 1, both 3 bits wide, give 12. At most 7
    // bits wait here between calls, so a 12-bit code fits easily.
    acc_ |= static_cast<uint32_t>(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      bytes_.push_back(acc_ & 0xFF);
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  std::vector<uint8_t> Finish() {
    if (bits_ > 0) bytes_.push_back(acc_ & 0xFF);
    return std::move(bytes_);
  }

 private:
  uint32_t acc_ = 0;
  int bits_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace

std::vector<uint8_t> LzwImageData(const std::vector<uint8_t>& indices, int min_code_size) {
  const int clear = 1 << min_code_size, end = clear + 1;
  BitWriter bits;
  std::map<std::pair<int, int>, int> table;
  int width = min_code_size + 1, next = clear + 2;
  auto reset = [&] {
    table.clear();
    width = min_code_size + 1;
    next = clear + 2;
  };
  bits.Put(clear, width);
  int prefix = -1;
  for (uint8_t k : indices) {
    if (prefix < 0) {
      prefix = k;
      continue;
    }
    if (auto it = table.find({prefix, k}); it != table.end()) {
      prefix = it->second;
      continue;
    }
    bits.Put(prefix, width);
    table[{prefix, k}] = next++;
    // The decoder learns each code one step later, so the width grows once `next` passes 2^width.
    if (next > (1 << width) && width < 12) ++width;
    // Starts over before the codes outgrow 12 bits, GIF's widest. The clear code goes out in the
    // old width, since the decoder switches only after reading it.
    if (next >= 4095) {
      bits.Put(clear, width);
      reset();
    }
    // `k` is not written yet, so it starts the next string, also right after a clear code.
    prefix = k;
  }
  if (prefix >= 0) bits.Put(prefix, width);
  bits.Put(end, width);
  const std::vector<uint8_t> packed = bits.Finish();

  std::vector<uint8_t> out{static_cast<uint8_t>(min_code_size)};
  for (size_t i = 0; i < packed.size(); i += 255) {
    const size_t n = std::min<size_t>(255, packed.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), packed.begin() + i, packed.begin() + i + n);
  }
  out.push_back(0);
  return out;
}

GifBuilder::GifBuilder(int width, int height, std::vector<Rgb> global_colors, int background_index) {
  const std::string signature = "GIF89a";
  out_.assign(signature.begin(), signature.end());
  Short(width);
  Short(height);
  global_bits_ = global_colors.empty() ? 0 : MapBits(global_colors.size());
  // Four colours need 2 bits and give 0xF1: map present, 0x70 and a size field of 1, which stands
  // for 2 bits.
  out_.push_back(global_colors.empty() ? 0 : static_cast<uint8_t>(0x80 | 0x70 | (global_bits_ - 1)));
  out_.push_back(static_cast<uint8_t>(background_index));
  out_.push_back(0);
  if (!global_colors.empty()) AppendMap(out_, global_colors, global_bits_);
}

void GifBuilder::Short(int value) {
  out_.push_back(value & 0xFF);
  out_.push_back((value >> 8) & 0xFF);
}

GifBuilder& GifBuilder::Control(int delay, int disposal, int transparent) {
  out_.insert(out_.end(), {0x21, 0xF9, 4});
  out_.push_back(static_cast<uint8_t>((disposal & 7) << 2 | (transparent >= 0 ? 1 : 0)));
  Short(delay);
  out_.push_back(static_cast<uint8_t>(transparent >= 0 ? transparent : 0));
  out_.push_back(0);
  return *this;
}

GifBuilder& GifBuilder::Loop(int count, const std::string& name) {
  // The length byte is fixed at 11, so a name of another length would shift what follows.
  out_.insert(out_.end(), {0x21, 0xFF, 11});
  out_.insert(out_.end(), name.begin(), name.end());
  out_.insert(out_.end(), {3, 1});
  Short(count);
  out_.push_back(0);
  return *this;
}

GifBuilder& GifBuilder::Image(const GifImage& image) {
  out_.push_back(0x2C);
  Short(image.left);
  Short(image.top);
  Short(image.width);
  Short(image.height);
  const int local_bits = image.local_colors.empty() ? 0 : MapBits(image.local_colors.size());
  uint8_t flags = image.interlace ? 0x40 : 0;
  if (local_bits > 0) flags |= 0x80 | (local_bits - 1);
  out_.push_back(flags);
  if (local_bits > 0) AppendMap(out_, image.local_colors, local_bits);

  std::vector<uint8_t> ordered = image.indices;
  if (image.interlace) {
    ordered.clear();
    constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < image.height; y += kStep[pass]) {
        // Needs all width x height indices: a shorter vector would be read past its end.
        ordered.insert(ordered.end(), image.indices.begin() + y * image.width,
                       image.indices.begin() + (y + 1) * image.width);
      }
    }
  }
  int code_size = image.min_code_size;
  // GIF image data uses a code size of at least 2 even for two colours. That also lets a test
  // write index 3 under a two-colour map, which the converter must then refuse.
  if (code_size == 0) code_size = std::max(2, local_bits > 0 ? local_bits : global_bits_);
  const std::vector<uint8_t> data = LzwImageData(ordered, code_size);
  out_.insert(out_.end(), data.begin(), data.end());
  return *this;
}

GifBuilder& GifBuilder::Fill(int left, int top, int width, int height, uint8_t index) {
  GifImage image{left, top, width, height};
  image.indices.assign(static_cast<size_t>(width) * height, index);
  return Image(image);
}

GifBuilder& GifBuilder::Raw(const std::vector<uint8_t>& bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

GifBuilder& GifBuilder::Trailer() {
  out_.push_back(0x3B);
  return *this;
}
