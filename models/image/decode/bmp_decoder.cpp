// BMP, our own reader: BITMAPINFOHEADER and its later versions (V2 to V5), uncompressed or with bit
// fields; 1/4/8-bit palette, 16-bit (555 by default), 24-bit and 32-bit. Every offset and size is checked
// against the data in 64-bit arithmetic before it is used.
#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "models/image/decode/format_decoders.h"
#include "models/picture/picture_limits.h"

namespace {

// The info header starts right after these bytes, and the fixed offsets in ReadLayout count from
// the start of the file: the width at 18 is byte 4 of the info header.
constexpr uint64_t kFileHeaderSize = 14;

enum Compression : uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
  kJpeg = 4,
  kPng = 5,
  kAlphaBitFields = 6
};

// Does no bounds check of its own: the caller must already have shown that at + 1 lies inside d.
uint16_t Le16(std::span<const uint8_t> d, uint64_t at) {
  return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}
uint32_t Le32(std::span<const uint8_t> d, uint64_t at) {
  // Each byte is widened to uint32_t before the shift; as an int, a byte of 0x80 or more shifted
  // by 24 would reach the sign bit.
  return uint32_t{d[at]} | uint32_t{d[at + 1]} << 8 | uint32_t{d[at + 2]} << 16 | uint32_t{d[at + 3]} << 24;
}

Error BmpError(const std::string& text) { return Error{"bmp: " + text}; }

// One colour channel described by a bit mask, scaled to 8 bits by rounding.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;  // the largest value the mask holds, 0 for an absent channel

  // Splits a mask into a shift and a largest value: 0x07E0 gives shift 5 and max 63. A zero mask
  // is a valid, absent channel, while one with a gap such as 0x0500 gives none (bits is 5, and 5 &
  // 6 is not 0).
  static std::optional<Channel> Of(uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0) return c;
    c.shift = std::countr_zero(mask);
    const uint32_t bits = mask >> c.shift;
    if ((bits & (bits + 1)) != 0) return std::nullopt;  // not one run of ones
    c.max = bits;
    return c;
  }
  uint8_t Read(uint32_t pixel, uint8_t absent) const {
    if (max == 0) return absent;
    // Held in 64 bits because v * 255 below would overflow 32 bits for a wide mask. A 5-bit value
    // of 16 becomes (16 * 255 + 15) / 31 = 132.
    const uint64_t v = (pixel & mask) >> shift;
    // An 8-bit channel needs no scaling; the formula below would give the same v, only with a
    // division.
    if (max == 255) return static_cast<uint8_t>(v);
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
};

// Filled by ReadLayout, which returns it only when the rows lie inside the data, so the pixel
// readers index them without further checks. The channels are set for 16 and 32 bits alone.
struct Layout {
  int width = 0;
  int height = 0;
  bool top_down = false;
  int bits = 0;
  uint32_t compression = kRgb;
  uint64_t pixels_at = 0;
  uint64_t stride = 0;
  Channel r, g, b, a;
};

// Used only for the text of a refusal, so the accepted compressions have no name here and an
// unknown code is printed as its number.
std::string CompressionName(uint32_t c) {
  switch (c) {
    case kRle8:
      return "RLE8";
    case kRle4:
      return "RLE4";
    case kJpeg:
      return "JPEG";
    case kPng:
      return "PNG";
    default:
      return std::to_string(c);
  }
}

// Sets the four channels of a 16-bit or 32-bit picture, from fixed masks when it is uncompressed
// and from the file otherwise.
Result<void> ReadMasks(std::span<const uint8_t> d, uint32_t header_size, Layout& l) {
  uint32_t masks[4] = {0, 0, 0, 0};
  if (l.compression == kRgb) {
    if (l.bits == 16) {
      masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else {
      masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;  // the fourth byte is unused
    }
  } else {
    if (l.bits != 16 && l.bits != 32) {
      return BmpError("bit fields with " + std::to_string(l.bits) + " bits per pixel");
    }
    // A 40-byte header is followed by the masks; later headers hold them (the alpha mask from V3 on).
    const int count =
        header_size > 40 ? (header_size >= 56 ? 4 : 3) : (l.compression == kAlphaBitFields ? 4 : 3);
    // Offset 54 serves both cases: it is the end of a 40-byte header and also byte 40 of a longer
    // one.
    const uint64_t at = kFileHeaderSize + 40;
    // Needed for the 40-byte header, where ReadLayout has only shown that 54 bytes exist; three
    // masks need 66 and four need 70.
    if (at + 4 * count > d.size()) return BmpError("truncated bit fields");
    for (int i = 0; i < count; ++i) masks[i] = Le32(d, at + 4 * i);
  }
  // A 16-bit pixel has nothing above bit 15, so a mask reaching higher is refused. Alpha may be
  // absent, but red, green and blue may not.
  const uint64_t limit = l.bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  auto r = Channel::Of(masks[0]), g = Channel::Of(masks[1]), b = Channel::Of(masks[2]),
       a = Channel::Of(masks[3]);
  if (!r || !g || !b || !a || r->max == 0 || g->max == 0 || b->max == 0 || masks[0] > limit ||
      masks[1] > limit || masks[2] > limit || masks[3] > limit) {
    return BmpError("invalid bit fields");
  }
  l.r = *r, l.g = *g, l.b = *b, l.a = *a;
  return {};
}

Result<Layout> ReadLayout(std::span<const uint8_t> d) {
  // Enough for the file header and the header's own size field, which decides how much more must
  // be present.
  if (d.size() < kFileHeaderSize + 4) return BmpError("file is truncated");
  const uint32_t header_size = Le32(d, kFileHeaderSize);
  if (header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 &&
      header_size != 124) {
    return BmpError("unsupported header of " + std::to_string(header_size) + " bytes");
  }
  // From here at least 54 bytes are known to exist, which covers the fixed offsets read below and
  // the colour count ReadPaletted reads at 46.
  if (kFileHeaderSize + header_size > d.size()) return BmpError("file is truncated");
  Layout l;
  const auto width = static_cast<int32_t>(Le32(d, 18));
  const auto height = static_cast<int32_t>(Le32(d, 22));
  l.bits = Le16(d, 28);
  l.compression = Le32(d, 30);
  l.pixels_at = Le32(d, 10);
  // A negative height means rows are stored top-down; computed in 64 bits so INT32_MIN cannot overflow.
  const int64_t rows = height < 0 ? -int64_t{height} : int64_t{height};
  l.top_down = height < 0;
  if (width <= 0 || rows == 0) {
    return BmpError("invalid size " + std::to_string(width) + " x " + std::to_string(height));
  }
  // Comes after the sign tests, so the casts keep the values, and before the narrowing to int: a
  // height of INT32_MIN gives 2147483648 rows, one more than an int holds.
  if (auto error = CheckPictureSize("bmp", static_cast<uint64_t>(width), static_cast<uint64_t>(rows)))
    return *error;
  l.width = width;
  l.height = static_cast<int>(rows);

  if (l.compression != kRgb && l.compression != kBitFields && l.compression != kAlphaBitFields) {
    return BmpError("compression " + CompressionName(l.compression) + " is not supported");
  }
  if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32) {
    return BmpError(std::to_string(l.bits) + " bits per pixel are not supported");
  }
  // These depths need masks even when uncompressed; ReadMasks then supplies the default ones.
  if (l.bits == 16 || l.bits == 32) {
    if (auto masks = ReadMasks(d, header_size, l); !masks) return masks.error();
  } else if (l.compression != kRgb) {
    return BmpError("bit fields with " + std::to_string(l.bits) + " bits per pixel");
  }

  // Rows are padded to four bytes; the last row may lack its padding.
  l.stride = (static_cast<uint64_t>(l.width) * l.bits + 31) / 32 * 4;
  // For 5 pixels of 24 bits, the stride is (120 + 31) / 32 * 4 = 16 bytes, while the last row
  // needs only 15.
  const uint64_t last_row = (static_cast<uint64_t>(l.width) * l.bits + 7) / 8;
  // The first test keeps the unsigned subtraction in the second from wrapping when the pixel
  // offset lies past the end.
  if (l.pixels_at > d.size() || (d.size() - l.pixels_at) < l.stride * (l.height - 1) + last_row) {
    return BmpError("pixel data is truncated");
  }
  return l;
}

Result<Picture> ReadPaletted(std::span<const uint8_t> d, const Layout& l) {
  const uint32_t header_size = Le32(d, kFileHeaderSize);
  const uint64_t table_at = kFileHeaderSize + header_size;
  const uint32_t used = Le32(d, 46);
  const uint64_t max_entries = uint64_t{1} << l.bits;
  // A count of 0 stands for the full table, and a larger one is cut to it: at 4 bits both 0 and
  // 300 give 16 entries.
  const uint64_t count = used == 0 || used > max_entries ? max_entries : used;
  if (table_at + 4 * count > d.size()) return BmpError("colour table is truncated");
  std::vector<Rgba8> entries(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = table_at + 4 * i;
    entries[i] = {d[at + 2], d[at + 1], d[at], 255};  // stored as B, G, R, reserved
  }
  Picture p = Picture::Paletted(l.width, l.height, entries);
  const int per_byte = 8 / l.bits;
  const uint8_t mask = static_cast<uint8_t>((1 << l.bits) - 1);
  for (int y = 0; y < l.height; ++y) {
    // Output rows run top-down, so a bottom-up file is read from its last stored row: with 3 rows,
    // y = 0 takes stored row 2.
    const uint8_t* in = d.data() + l.pixels_at + l.stride * (l.top_down ? y : l.height - 1 - y);
    uint8_t* out = p.row(y);
    // One byte is already one index. Copying width bytes rather than the stride leaves the padding
    // out.
    if (l.bits == 8) {
      std::copy_n(in, l.width, out);
      continue;
    }
    for (int x = 0; x < l.width; ++x) {
      const int shift = 8 - l.bits * (x % per_byte + 1);  // the first pixel is in the high bits
      // The mask drops the pixels to the left in the same byte: at 4 bits, 0xA7 gives 0xA with
      // shift 4, then 7 with shift 0.
      out[x] = static_cast<uint8_t>(in[x / per_byte] >> shift & mask);
    }
  }
  return p;
}

Result<Picture> ReadTrueColour(std::span<const uint8_t> d, const Layout& l) {
  Picture p = Picture::Interleaved(PictureKind::kRGBA8, l.width, l.height);
  // With these masks the bytes are stored as B, G, R, A, so they can be reordered directly; the
  // general path gives the same values through Channel::Read.
  const bool plain32 = l.bits == 32 && l.r.mask == 0xFF0000 && l.g.mask == 0xFF00 && l.b.mask == 0xFF &&
                       (l.a.mask == 0 || l.a.mask == 0xFF000000u);
  for (int y = 0; y < l.height; ++y) {
    const uint8_t* in = d.data() + l.pixels_at + l.stride * (l.top_down ? y : l.height - 1 - y);
    uint8_t* out = p.row(y);
    if (l.bits == 24) {
      for (int x = 0; x < l.width; ++x, in += 3, out += 4) {
        out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255;
      }
    } else if (plain32) {
      // Without an alpha mask the fourth byte carries no meaning, so the pixel is made opaque
      // instead of copying it.
      const bool alpha = l.a.mask != 0;
      for (int x = 0; x < l.width; ++x, in += 4, out += 4) {
        out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = alpha ? in[3] : 255;
      }
    } else {
      const int bytes = l.bits / 8;
      for (int x = 0; x < l.width; ++x, in += bytes, out += 4) {
        // A 16-bit pixel must read just two bytes, as the last row may end the data without
        // padding.
        const uint32_t v = bytes == 2 ? uint32_t{in[0]} | uint32_t{in[1]} << 8
                                      : uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 |
                                            uint32_t{in[3]} << 24;
        // ReadMasks refuses absent colour channels, so only alpha can fall back to its default,
        // 255 for opaque.
        out[0] = l.r.Read(v, 0), out[1] = l.g.Read(v, 0), out[2] = l.b.Read(v, 0), out[3] = l.a.Read(v, 255);
      }
    }
  }
  return p;
}

}  // namespace

Result<Picture> DecodeBmp(std::span<const uint8_t> data) {
  Result<Layout> layout = ReadLayout(data);
  if (!layout) return layout.error();
  if (layout->bits <= 8) return ReadPaletted(data, *layout);
  return ReadTrueColour(data, *layout);
}
