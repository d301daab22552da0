/*
 * Converts pixels of any storage kind to 8-bit straight RGBA. ReadRow switches once on the kind
 * and runs that kind's loop; ReadRect and ReadPixel go through it, while ReadColumn has its own
 * switch but shares the per-pixel helpers. YCbCr rows go on to YCbCrRow, which picks an AVX-512
 * loop or a portable one by the chroma shift and a processor check made once at start-up. The
 * scalar, portable and AVX-512 forms use the same fixed-point rule, so a change to one must be
 * made in the others, or a pixel's colour would depend on where its row read began.
 */
#include "models/picture/working_form.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#include "models/picture/working_form_avx512.h"

// YCbCrKernel builds a pixel with R in the word's low byte and A in its high byte, which lands as
// R, G, B, A in memory on a little-endian machine alone.
static_assert(std::endian::native == std::endian::little, "pixels are stored as one 32-bit word");

namespace {

// trunc(c * 255 / a) for every premultiplied (a, c); a colour above its alpha (a malformed file) saturates
// at 255 instead of wrapping.
struct UnpremultiplyTable {
  std::array<std::array<uint8_t, 256>, 256> v{};
  constexpr UnpremultiplyTable() {
    for (int a = 0; a < 256; ++a) {
      for (int c = 0; c < 256; ++c) {
        // Alpha 0 is handled apart to avoid dividing by zero. For a = 128, c = 64 the result is
        // 16320 / 128 = 127; for a = 100, c = 200 it is 510, which the next line caps at 255.
        int x = a == 0 ? 0 : a == 255 ? c : c * 255 / a;
        v[a][c] = static_cast<uint8_t>(x > 255 ? 255 : x);
      }
    }
  }
};
// Built at compile time: 64 KiB indexed by alpha first, so one pixel's three lookups stay within a
// single 256-byte row.
constexpr UnpremultiplyTable kUnpremultiply;

inline void PutRgba(uint8_t* out, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
  out[3] = a;
}

inline void Premultiplied8(const uint8_t* in, uint8_t* out) {
  const uint8_t a = in[3];
  if (a == 255) return static_cast<void>(std::memcpy(out, in, 4));  // the common opaque pixel
  if (a == 0) return PutRgba(out, 0, 0, 0, 0);
  const auto& t = kUnpremultiply.v[a];
  PutRgba(out, t[in[0]], t[in[1]], t[in[2]], a);
}

inline uint8_t Unpremultiply16(uint32_t c, uint32_t a16) {
  // The product is at most 65535 * 65535, which still fits 32 unsigned bits. a16 must not be 0;
  // Premultiplied16 calls this with 256 or more. Example: c = 16384, a16 = 32768 gives 32767, and
  // its high byte is 127.
  const uint32_t x = (c * 65535u / a16) >> 8;
  return static_cast<uint8_t>(x > 255 ? 255 : x);
}

inline void Premultiplied16(const uint16_t* in, uint8_t* out) {
  const uint32_t a16 = in[3];
  const uint8_t hi = static_cast<uint8_t>(a16 >> 8);
  // Tests the 8-bit alpha that will be written, so a 16-bit alpha of 1 to 255 also becomes fully
  // transparent black.
  if (hi == 0) return PutRgba(out, 0, 0, 0, 0);
  // Alpha from 65280 up is written as 255, and its colours are taken as they are, without the
  // division.
  if (hi == 255) return PutRgba(out, in[0] >> 8, in[1] >> 8, in[2] >> 8, 255);
  PutRgba(out, Unpremultiply16(in[0], a16), Unpremultiply16(in[1], a16), Unpremultiply16(in[2], a16), hi);
}

// CMYK through its 16-bit colour, which is always opaque.
inline void Cmyk(const uint8_t* in, uint8_t* out) {
  // Multiplying by 257 widens a byte to the full 16-bit range, 255 to 65535. w is the light that
  // the black ink leaves: with K = 128 it is 32639, so a channel without ink comes out as 32639 >>
  // 8 = 127.
  const uint32_t w = 65535u - uint32_t{in[3]} * 257u;
  auto channel = [w](uint8_t ink) { return static_cast<uint8_t>(((65535u - ink * 257u) * w / 65535u) >> 8); };
  PutRgba(out, channel(in[0]), channel(in[1]), channel(in[2]), 255);
}

inline void YCbCr(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* out) {
  const Rgba8 c = YCbCrToRgba(y, cb, cr);
  PutRgba(out, c.r, c.g, c.b, 255);
}

// The conversion of n pixels whose chroma is already one sample per pixel. Written so the compiler
// vectorises it; cloned for AVX2 and picked at run time, so one binary runs on any x86-64.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
void YCbCrKernel(const uint8_t* __restrict ys, const uint8_t* __restrict cbs, const uint8_t* __restrict crs,
                 int n, uint8_t* __restrict out) {
  for (int i = 0; i < n; ++i) {
    // 65793 is 0x10101, so y = 255 becomes 0xFFFFFF and shifts back down to exactly 255. Example:
    // Y 128, Cb 128, Cr 228 gives r = 268, clamped to 255, then g = 57 and b = 128.
    const int32_t yy = int32_t{ys[i]} * 65793;
    const int32_t b1 = int32_t{cbs[i]} - 128, r1 = int32_t{crs[i]} - 128;
    int32_t r = (yy + 91881 * r1) >> 16;
    int32_t g = (yy - 22554 * b1 - 46802 * r1) >> 16;
    int32_t b = (yy + 116130 * b1) >> 16;
    r = r < 0 ? 0 : r > 255 ? 255 : r;
    g = g < 0 ? 0 : g > 255 ? 255 : g;
    b = b < 0 ? 0 : b > 255 ? 255 : b;
    // One 32-bit store per pixel (R, G, B, A in memory order) keeps every lane 32 bits wide.
    const uint32_t px = static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 |
                        static_cast<uint32_t>(b) << 16 | 0xFF000000u;
    // memcpy, because out is a byte pointer with no promised 4-byte alignment.
    std::memcpy(out + 4 * i, &px, 4);
  }
}

// Spreads the chroma samples covering pixels x .. x + n - 1 out to one per pixel.
template <int SX>
void SpreadChroma(const uint8_t* __restrict src, int x, int n, uint8_t* __restrict dst) {
  constexpr int kGroup = 1 << SX;
  int i = 0;
  // Pixels before the first group boundary go one by one, so the loop below can write whole
  // groups. With SX = 1, x = 3, n = 6, pixel 3 takes src[1], pixels 4 to 7 take src[2] and src[3]
  // twice each, and pixel 8 is left for the tail, taking src[4].
  for (; i < n && ((x + i) & (kGroup - 1)) != 0; ++i) dst[i] = src[(x + i) >> SX];
  const uint8_t* s = src + ((x + i) >> SX);
  const int groups = (n - i) / kGroup;
  for (int g = 0; g < groups; ++g)
    for (int k = 0; k < kGroup; ++k) dst[i + g * kGroup + k] = s[g];
  for (i += groups * kGroup; i < n; ++i) dst[i] = src[(x + i) >> SX];
}

// A subsampled row: the chroma samples covering each pixel are spread out in chunks, then converted.
template <int SX>
void SubsampledRow(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int x, int count,
                   uint8_t* out) {
  // A fixed chunk keeps the spread chroma in small stack buffers, whatever the row's width.
  constexpr int kChunk = 512;
  uint8_t cb[kChunk], cr[kChunk];
  for (int done = 0; done < count; done += kChunk) {
    const int n = std::min(kChunk, count - done);
    // The chroma pointer stays at the row's start and x + done is the absolute column, because the
    // column decides which pixels share a sample.
    SpreadChroma<SX>(cbs, x + done, n, cb);
    SpreadChroma<SX>(crs, x + done, n, cr);
    YCbCrKernel(ys + x + done, cb, cr, n, out + 4 * static_cast<size_t>(done));
  }
}

#if defined(__x86_64__)
// A row of 4:4:4 (SX = 0) or horizontally halved chroma (SX = 1), 16 pixels at a time; the halved chroma
// is doubled up in registers instead of spread out through memory.
template <int SX>
YCBCR_AVX512 void YCbCrRowAvx512(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int x, int count,
                                 uint8_t* out) {
  int i = 0;
  // Writes a pixel without looking at count, so count must be at least 1; ReadRow returns earlier
  // for less.
  if (SX == 1 && (x & 1) != 0) YCbCr(ys[x], cbs[x >> 1], crs[x >> 1], out), i = 1;  // to a shared pair
  for (; i + 16 <= count; i += 16) {
    const int at = x + i;
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + at));
    if constexpr (SX == 0) {
      const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cbs + at));
      const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(crs + at));
      _mm512_storeu_si512(out + 4 * i, YCbCrPixels(y8, YCbCrChroma(cb, cr)));
    } else {
      // Eight chroma bytes cover 16 pixels exactly because at is even here: an odd x was stepped
      // past above, and i then grows by 16.
      const __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cbs + (at >> 1)));
      const __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(crs + (at >> 1)));
      // Unpacking a register with itself doubles each byte: c0, c1 becomes c0, c0, c1, c1.
      _mm512_storeu_si512(out + 4 * i,
                          YCbCrPixels(y8, YCbCrChroma(_mm_unpacklo_epi8(cb, cb), _mm_unpacklo_epi8(cr, cr))));
    }
  }
  // The last pixels, fewer than 16, go one at a time, so no vector load or store runs past the
  // requested span.
  for (; i < count; ++i) YCbCr(ys[x + i], cbs[(x + i) >> SX], crs[(x + i) >> SX], out + 4 * i);
}

bool HasAvx512() {
  __builtin_cpu_init();
  // Both features are needed, as the row function is compiled for F and BW together.
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
const bool kHasAvx512 = HasAvx512();
#endif

void YCbCrRow(const Picture& p, int y, int x, int count, uint8_t* out) {
  // With vertically halved chroma, luma rows 6 and 7 both read chroma row 3.
  const int cy = y >> ChromaShiftY(p.subsampling());
  const uint8_t *ys = p.row(y), *cbs = p.cb_row(cy), *crs = p.cr_row(cy);
#if defined(__x86_64__)
  if (kHasAvx512 && ChromaShiftX(p.subsampling()) == 0) return YCbCrRowAvx512<0>(ys, cbs, crs, x, count, out);
  if (kHasAvx512 && ChromaShiftX(p.subsampling()) == 1) return YCbCrRowAvx512<1>(ys, cbs, crs, x, count, out);
#endif
  // Reached without AVX-512, and for chroma shared by four columns, which has no AVX-512 loop
  // here.
  switch (ChromaShiftX(p.subsampling())) {
    case 0:
      return YCbCrKernel(ys + x, cbs + x, crs + x, count, out);
    case 1:
      return SubsampledRow<1>(ys, cbs, crs, x, count, out);
    default:
      return SubsampledRow<2>(ys, cbs, crs, x, count, out);
  }
}

}  // namespace

void ReadRow(const Picture& p, int y, int x, int count, uint8_t* out) {
  // The range is checked by assert, so a build with NDEBUG relies on the caller to keep it.
  assert(y >= 0 && y < p.height() && x >= 0 && count >= 0 && x + count <= p.width());
  if (count <= 0) return;
  switch (p.kind()) {
    case PictureKind::kRGBA8:
      std::memcpy(out, p.row(y) + 4 * static_cast<size_t>(x), 4 * static_cast<size_t>(count));
      return;
    case PictureKind::kRGBA16: {
      // row16 points to 16-bit samples, so the offset counts samples, four per pixel, not bytes.
      const uint16_t* in = p.row16(y) + 4 * static_cast<size_t>(x);
      // All four channels are narrowed alike, so the loop runs over samples rather than pixels.
      for (int i = 0; i < 4 * count; ++i) out[i] = static_cast<uint8_t>(in[i] >> 8);
      return;
    }
    case PictureKind::kRGBA8Premultiplied: {
      const uint8_t* in = p.row(y) + 4 * static_cast<size_t>(x);
      for (int i = 0; i < count; ++i) Premultiplied8(in + 4 * i, out + 4 * i);
      return;
    }
    case PictureKind::kRGBA16Premultiplied: {
      const uint16_t* in = p.row16(y) + 4 * static_cast<size_t>(x);
      for (int i = 0; i < count; ++i) Premultiplied16(in + 4 * i, out + 4 * i);
      return;
    }
    case PictureKind::kGray8: {
      const uint8_t* in = p.row(y) + x;
      for (int i = 0; i < count; ++i) PutRgba(out + 4 * i, in[i], in[i], in[i], 255);
      return;
    }
    case PictureKind::kGray16: {
      const uint16_t* in = p.row16(y) + x;
      for (int i = 0; i < count; ++i) {
        const uint8_t g = static_cast<uint8_t>(in[i] >> 8);
        PutRgba(out + 4 * i, g, g, g, 255);
      }
      return;
    }
    case PictureKind::kPalette: {
      const uint8_t* in = p.row(y) + x;
      const Rgba8* table = p.palette().data();
      // The table has 256 entries, so no index byte can fall outside it.
      for (int i = 0; i < count; ++i) std::memcpy(out + 4 * i, &table[in[i]], 4);
      return;
    }
    case PictureKind::kCMYK: {
      const uint8_t* in = p.row(y) + 4 * static_cast<size_t>(x);
      for (int i = 0; i < count; ++i) Cmyk(in + 4 * i, out + 4 * i);
      return;
    }
    case PictureKind::kYCbCr:
      return YCbCrRow(p, y, x, count, out);
  }
}

// Takes each pixel from a new row, so the row pointer is worked out anew per step. Its results
// must match ReadRow's for the same pixel.
void ReadColumn(const Picture& p, int x, int y, int count, uint8_t* out) {
  assert(x >= 0 && x < p.width() && y >= 0 && count >= 0 && y + count <= p.height());
  const size_t x4 = 4 * static_cast<size_t>(x);
  switch (p.kind()) {
    case PictureKind::kRGBA8:
      for (int i = 0; i < count; ++i) std::memcpy(out + 4 * i, p.row(y + i) + x4, 4);
      return;
    case PictureKind::kRGBA16:
      for (int i = 0; i < count; ++i) {
        const uint16_t* in = p.row16(y + i) + x4;
        PutRgba(out + 4 * i, in[0] >> 8, in[1] >> 8, in[2] >> 8, in[3] >> 8);
      }
      return;
    case PictureKind::kRGBA8Premultiplied:
      for (int i = 0; i < count; ++i) Premultiplied8(p.row(y + i) + x4, out + 4 * i);
      return;
    case PictureKind::kRGBA16Premultiplied:
      for (int i = 0; i < count; ++i) Premultiplied16(p.row16(y + i) + x4, out + 4 * i);
      return;
    case PictureKind::kGray8:
      for (int i = 0; i < count; ++i) {
        const uint8_t g = p.row(y + i)[x];
        PutRgba(out + 4 * i, g, g, g, 255);
      }
      return;
    case PictureKind::kGray16:
      for (int i = 0; i < count; ++i) {
        const uint8_t g = static_cast<uint8_t>(p.row16(y + i)[x] >> 8);
        PutRgba(out + 4 * i, g, g, g, 255);
      }
      return;
    case PictureKind::kPalette: {
      const Rgba8* table = p.palette().data();
      for (int i = 0; i < count; ++i) std::memcpy(out + 4 * i, &table[p.row(y + i)[x]], 4);
      return;
    }
    case PictureKind::kCMYK:
      for (int i = 0; i < count; ++i) Cmyk(p.row(y + i) + x4, out + 4 * i);
      return;
    case PictureKind::kYCbCr: {
      const int sy = ChromaShiftY(p.subsampling());
      // The chroma column is fixed for the whole call; the chroma row changes as y + i advances.
      const int cx = x >> ChromaShiftX(p.subsampling());
      for (int i = 0; i < count; ++i) {
        const int cy = (y + i) >> sy;
        YCbCr(p.row(y + i)[x], p.cb_row(cy)[cx], p.cr_row(cy)[cx], out + 4 * i);
      }
      return;
    }
  }
}

void ReadRect(const Picture& p, int x, int y, int width, int height, uint8_t* out, size_t out_stride) {
  // out_stride should be at least 4 * width, or a row would overwrite the end of the one before.
  // Any bytes between rows are left untouched.
  for (int r = 0; r < height; ++r) ReadRow(p, y + r, x, width, out + static_cast<size_t>(r) * out_stride);
}

Rgba8 ReadPixel(const Picture& p, int x, int y) {
  uint8_t px[4];
  ReadRow(p, y, x, 1, px);
  return {px[0], px[1], px[2], px[3]};
}
