/*
 * Fills pictures with random samples drawn from the caller's generator, which each call advances,
 * so a picture depends on the seed and on the calls made before it. YCbCr and palette pictures
 * have their own layouts and return early; the other kinds share one pixel loop. Alpha is produced
 * as 16 bits, and 8-bit kinds keep its high byte.
 */
#include "tests/resample/test_pictures.h"

#include <vector>

namespace {

// Alpha of pixel (x, y): holes are fully transparent blocks in an opaque field, with soft edges.
uint16_t AlphaAt(std::mt19937& rng, AlphaPattern pattern, int x, int y) {
  switch (pattern) {
    case AlphaPattern::kOpaque:
      return 65535;
    case AlphaPattern::kRandom:
      return static_cast<uint16_t>(rng());
    case AlphaPattern::kHoles: {
      // Blocks are 7 wide and 5 high, and every third one along a row is a hole: columns 0..6,
      // then 21..27.
      const bool hole = ((x / 7) + (y / 5)) % 3 == 0;
      const bool edge = x % 7 == 0 || y % 5 == 0;
      // Setting bit 8 keeps the high byte at 1 or more, so a soft edge never turns fully clear
      // when stored in 8 bits.
      return hole ? 0 : edge ? static_cast<uint16_t>(rng() | 0x100) : 65535;
    }
    case AlphaPattern::kBands:
      // Rows 0..8 are opaque, 9..17 have holes, and so on.
      return (y / 9) % 2 == 0 ? 65535 : AlphaAt(rng, AlphaPattern::kHoles, x, y);
    case AlphaPattern::kMostlyClear:
      return rng() % 8 == 0 ? static_cast<uint16_t>(rng()) : 0;
  }
  return 65535;
}

}  // namespace

Picture RandomPicture(std::mt19937& rng, KindCase kc, int width, int height, AlphaPattern alpha) {
  auto byte = [&] { return static_cast<uint8_t>(rng()); };
  if (kc.kind == PictureKind::kYCbCr) {
    Picture p = Picture::YCbCr(width, height, kc.subsampling);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) p.row(y)[x] = byte();
    // Chroma planes can be smaller than the luma plane, so their bounds come from MinimalChroma,
    // not from width and height.
    const PlaneSize c = Picture::MinimalChroma(width, height, kc.subsampling);
    for (size_t y = 0; y < c.rows; ++y)
      for (size_t x = 0; x < c.stride; ++x) {
        p.cb_row(static_cast<int>(y))[x] = byte();
        p.cr_row(static_cast<int>(y))[x] = byte();
      }
    return p;
  }
  if (kc.kind == PictureKind::kPalette) {
    // A full 256 entries make any random byte a valid index.
    std::vector<Rgba8> entries(256);
    for (int i = 0; i < 256; ++i)
      entries[i] = {byte(), byte(), byte(), static_cast<uint8_t>(AlphaAt(rng, alpha, i, i) >> 8)};
    Picture p = Picture::Paletted(width, height, entries);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Holes use the transparent entries only, so that they are whole regions.
        uint8_t index = byte();
        if (alpha == AlphaPattern::kHoles) index = static_cast<uint8_t>(((x / 7) + (y / 5)) % 3 == 0 ? 0 : 1);
        p.row(y)[x] = index;
      }
    // Entry 1 got its alpha from position (1, 1), which lies in a hole, so it must be made opaque
    // here or the whole picture would be clear.
    if (alpha == AlphaPattern::kHoles) p.palette()[0].a = 0, p.palette()[1].a = 255;
    return p;
  }
  Picture p = Picture::Interleaved(kc.kind, width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint16_t a16 = AlphaAt(rng, alpha, x, y);
      switch (kc.kind) {
        case PictureKind::kRGBA8:
        case PictureKind::kCMYK: {
          uint8_t* s = p.row(y) + 4 * x;
          s[0] = byte(), s[1] = byte(), s[2] = byte();
          // In CMYK the fourth byte is the key, not alpha, so the pattern does not apply.
          s[3] = kc.kind == PictureKind::kCMYK ? byte() : static_cast<uint8_t>(a16 >> 8);
          break;
        }
        case PictureKind::kRGBA8Premultiplied: {
          uint8_t* s = p.row(y) + 4 * x;
          const uint8_t a = static_cast<uint8_t>(a16 >> 8);
          // Premultiplied colour may not exceed alpha: an alpha of 128 gives values 0..128.
          for (int c = 0; c < 3; ++c) s[c] = a == 0 ? 0 : static_cast<uint8_t>(rng() % (a + 1));
          s[3] = a;
          break;
        }
        case PictureKind::kRGBA16: {
          uint16_t* s = p.row16(y) + 4 * x;
          s[0] = static_cast<uint16_t>(rng()), s[1] = static_cast<uint16_t>(rng()),
          s[2] = static_cast<uint16_t>(rng());
          s[3] = a16;
          break;
        }
        case PictureKind::kRGBA16Premultiplied: {
          uint16_t* s = p.row16(y) + 4 * x;
          // The sum is done in 32 bits, where 65535 + 1 gives the modulus 65536 instead of
          // wrapping to 0.
          for (int c = 0; c < 3; ++c) s[c] = static_cast<uint16_t>(rng() % (uint32_t{a16} + 1));
          s[3] = a16;
          break;
        }
        case PictureKind::kGray8:
          p.row(y)[x] = byte();
          break;
        case PictureKind::kGray16:
          p.row16(y)[x] = static_cast<uint16_t>(rng());
          break;
        default:
          break;
      }
    }
  return p;
}
