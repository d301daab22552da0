/*
 * Turns a picture into straight-alpha RGBA of 8 bits a channel, one pixel at a time, and resamples
 * that with a three-lobed Lanczos filter. The columns are filtered first and the rows second, and
 * the result is rounded to bytes between the two, so swapping the passes can change the output.
 * Each entry point converts the whole picture first, then picks target sizes and any centred crop.
 * An empty RefPicture stands for a request or source with no usable size.
 */
#include "tests/resample/reference_resample.h"

#include <algorithm>
#include <cmath>

namespace {

// Drops the low byte without rounding: 0x01FF gives 1.
uint8_t Hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

// Branches on the top byte of alpha, so an a16 of 1 to 255 already counts as transparent and the
// division below never sees zero. The product c * 65535 still fits uint32_t for 16-bit c. For c =
// 16384 and a16 = 32768 the quotient is 32767, stored as 127. A colour above its alpha is capped
// at 255.
Rgba8 FromPremultiplied16(uint32_t r, uint32_t g, uint32_t b, uint32_t a16) {
  if (Hi(a16) == 0) return {0, 0, 0, 0};
  if (Hi(a16) == 255) return {Hi(r), Hi(g), Hi(b), 255};
  auto un = [&](uint32_t c) { return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 65535 / a16) >> 8)); };
  return {un(r), un(g), un(b), Hi(a16)};
}

double L(double x) {
  if (x <= -3 || x >= 3) return 0;
  // The limit at 0 is written out because the formula would give 0 / 0.
  auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t); };
  return sinc(x) * sinc(x / 3);
}

// Rounds halves up (127.5 gives 128) and limits the result to a byte, as the filter's negative
// lobes can push sums below 0 or above 255.
uint8_t Clamp(double x) {
  const double t = std::trunc(x + 0.5);
  if (t > 255) return 255;
  if (t <= 0) return 0;
  return static_cast<uint8_t>(t);
}

struct Tap {
  int64_t u;
  double w;
};

// Lists, for each output position, the source positions it reads and their weights. Pixel centres
// are aligned: 4 to 2 gives du = 2, so output 0 is centred at 0.5. When shrinking, the kernel is
// stretched by scale, here to a radius of 6, and the range -5..6 is cut to 0..3.
std::vector<std::vector<Tap>> Weights(int64_t src, int64_t dst) {
  const double du = static_cast<double>(src) / static_cast<double>(dst);
  const double scale = std::max(1.0, du);
  const double ru = std::ceil(scale * 3);
  std::vector<std::vector<Tap>> all(dst);
  for (int64_t v = 0; v < dst; ++v) {
    const double fu = (static_cast<double>(v) + 0.5) * du - 0.5;
    const int64_t from = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(fu - ru)));
    const int64_t to = std::min<int64_t>(src - 1, static_cast<int64_t>(std::floor(fu + ru)));
    double sum = 0;
    for (int64_t u = from; u <= to; ++u) {
      const double w = L((static_cast<double>(u) - fu) / scale);
      // Only exact zeros are skipped; at whole distances such as 1 the sine leaves a tiny non-zero
      // weight that stays.
      if (w == 0) continue;
      all[v].push_back({u, w});
      sum += w;
    }
    // Makes the weights add up to 1, also where the picture's edge cut taps off; otherwise borders
    // would change brightness.
    if (sum != 0)
      for (Tap& t : all[v]) t.w /= sum;
  }
  return all;
}

// Colours are weighted by alpha as well, so hidden colour in transparent pixels does not bleed
// out. Averaging red 200 at alpha 255 with a clear pixel gives red 200 at alpha 128.
Rgba8 Combine(const std::vector<Tap>& taps, auto pixel) {
  double R = 0, G = 0, B = 0, A = 0;
  for (const Tap& t : taps) {
    const Rgba8 p = pixel(t.u);
    const double aw = p.a * t.w;
    R += p.r * aw;
    G += p.g * aw;
    B += p.b * aw;
    A += aw;
  }
  if (A == 0) return {0, 0, 0, 0};
  return {Clamp(R * (1 / A)), Clamp(G * (1 / A)), Clamp(B * (1 / A)), Clamp(A)};
}

RefPicture Horizontal(const RefPicture& s, int64_t w) {
  RefPicture d{w, s.height, std::vector<Rgba8>(w * s.height)};
  const auto weights = Weights(s.width, w);
  for (int64_t y = 0; y < s.height; ++y)
    for (int64_t v = 0; v < w; ++v) d.at(v, y) = Combine(weights[v], [&](int64_t u) { return s.at(u, y); });
  return d;
}

RefPicture Vertical(const RefPicture& s, int64_t h) {
  RefPicture d{s.width, h, std::vector<Rgba8>(s.width * h)};
  const auto weights = Weights(s.height, h);
  for (int64_t x = 0; x < s.width; ++x)
    for (int64_t v = 0; v < h; ++v) d.at(x, v) = Combine(weights[v], [&](int64_t u) { return s.at(x, u); });
  return d;
}

// Takes a centred crop limited to the picture, so the result can be smaller than asked. An odd
// surplus leaves the extra column or row at the right or bottom: 401 to 300 starts at column 50.
RefPicture Crop(const RefPicture& s, int64_t cw, int64_t ch) {
  const int64_t left = (s.width - cw) / 2, top = (s.height - ch) / 2;
  const int64_t x0 = std::max<int64_t>(0, left), y0 = std::max<int64_t>(0, top);
  const int64_t x1 = std::min(s.width, left + cw), y1 = std::min(s.height, top + ch);
  if (x1 <= x0 || y1 <= y0) return {};
  RefPicture d{x1 - x0, y1 - y0, {}};
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) d.pixels.push_back(s.at(x, y));
  return d;
}

RefPicture ResizeWorking(const RefPicture& s, int64_t w, int64_t h) {
  if (w < 0 || h < 0 || (w == 0 && h == 0)) return {};
  if (s.width <= 0 || s.height <= 0) return {};
  const double sw = static_cast<double>(s.width), sh = static_cast<double>(s.height);
  // A zero side follows the source's aspect, rounded half up and at least 1: 1000x667 at width 300
  // gives 200.1, so 200.
  if (w == 0)
    w = std::max<int64_t>(1, static_cast<int64_t>(std::floor(static_cast<double>(h) * sw / sh + 0.5)));
  if (h == 0)
    h = std::max<int64_t>(1, static_cast<int64_t>(std::floor(static_cast<double>(w) * sh / sw + 0.5)));
  if (w != s.width && h != s.height) return Vertical(Horizontal(s, w), h);
  if (w != s.width) return Horizontal(s, w);
  if (h != s.height) return Vertical(s, h);
  return s;
}

}  // namespace

Rgba8 RefWorkingPixel(const Picture& p, int x, int y) {
  switch (p.kind()) {
    case PictureKind::kRGBA8: {
      const uint8_t* s = p.row(y) + 4 * x;
      return {s[0], s[1], s[2], s[3]};
    }
    case PictureKind::kRGBA16: {
      const uint16_t* s = p.row16(y) + 4 * x;
      return {Hi(s[0]), Hi(s[1]), Hi(s[2]), Hi(s[3])};
    }
    // Same idea in 8 bits: colour 64 at alpha 128 becomes 64 * 255 / 128 = 127. Alpha itself is
    // kept.
    case PictureKind::kRGBA8Premultiplied: {
      const uint8_t* s = p.row(y) + 4 * x;
      const int a = s[3];
      if (a == 0) return {0, 0, 0, 0};
      if (a == 255) return {s[0], s[1], s[2], 255};
      auto un = [&](int c) { return static_cast<uint8_t>(std::min(255, c * 255 / a)); };
      return {un(s[0]), un(s[1]), un(s[2]), s[3]};
    }
    case PictureKind::kRGBA16Premultiplied: {
      const uint16_t* s = p.row16(y) + 4 * x;
      return FromPremultiplied16(s[0], s[1], s[2], s[3]);
    }
    case PictureKind::kGray8: {
      const uint8_t g = p.row(y)[x];
      return {g, g, g, 255};
    }
    case PictureKind::kGray16: {
      const uint8_t g = Hi(p.row16(y)[x]);
      return {g, g, g, 255};
    }
    case PictureKind::kPalette:
      return p.palette()[p.row(y)[x]];
    case PictureKind::kYCbCr: {
      const int cx = x >> ChromaShiftX(p.subsampling()), cy = y >> ChromaShiftY(p.subsampling());
      // Fixed point with 16 fraction bits, clamped after the shift. For Y, Cb, Cr = 128, 128, 255,
      // red reaches 306 and becomes 255, green is 37 and blue 128.
      const int64_t Y = int64_t{p.row(y)[x]} * 65793, cb = p.cb_row(cy)[cx] - 128,
                    cr = p.cr_row(cy)[cx] - 128;
      auto c = [](int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v >> 16, 0, 255)); };
      return {c(Y + 91881 * cr), c(Y - 22554 * cb - 46802 * cr), c(Y + 116130 * cb), 255};
    }
    case PictureKind::kCMYK: {
      // Its 16-bit colour: each ink and the key taken away from white; always opaque.
      const uint8_t* s = p.row(y) + 4 * x;
      // Multiplying by 257 widens a byte to 16 bits (255 becomes 65535). The unsigned arithmetic
      // matters: the largest product, 65535 * 65535, fits uint32_t but not int.
      const uint32_t k = 65535 - s[3] * 257u;
      auto c16 = [&](uint8_t ink) { return (65535 - ink * 257u) * k / 65535; };
      return FromPremultiplied16(c16(s[0]), c16(s[1]), c16(s[2]), 65535);
    }
  }
  return {};
}

RefPicture RefCopy(const Picture& p) {
  RefPicture d{p.width(), p.height(), {}};
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) d.pixels.push_back(RefWorkingPixel(p, x, y));
  return d;
}

RefPicture RefResize(const Picture& p, int64_t w, int64_t h) { return ResizeWorking(RefCopy(p), w, h); }

RefPicture RefFitInside(const Picture& p, int64_t w, int64_t h) {
  const int64_t sw = p.width(), sh = p.height();
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return {};
  if (sw <= w && sh <= h) return RefCopy(p);
  const double src_aspect = static_cast<double>(sw) / static_cast<double>(sh);
  const double box_aspect = static_cast<double>(w) / static_cast<double>(h);
  // The truncated side may be 0, which ResizeWorking then derives from the aspect and raises to 1:
  // 1000x1 into 10x10 gives 10x1.
  if (src_aspect > box_aspect) return RefResize(p, w, static_cast<int64_t>(std::trunc(w / src_aspect)));
  return RefResize(p, static_cast<int64_t>(std::trunc(h * src_aspect)), h);
}

RefPicture RefFill(const Picture& p, int64_t w, int64_t h) {
  const int64_t sw = p.width(), sh = p.height();
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return {};
  if (w == sw && h == sh) return RefCopy(p);
  const bool wider =
      static_cast<double>(w) / static_cast<double>(h) > static_cast<double>(sw) / static_cast<double>(sh);
  // Large sources are cropped to the box's aspect before filtering: 400x300 into 100x100 first
  // becomes 300x300. Pixels outside the crop then cannot influence the borders.
  if (sw >= 100 && sh >= 100) {
    const RefPicture all = RefCopy(p);
    const RefPicture crop =
        wider ? Crop(all, sw,
                     static_cast<int64_t>(std::trunc(std::max(1.0, static_cast<double>(sw) * h / w) + 0.5)))
              : Crop(all,
                     static_cast<int64_t>(std::trunc(std::max(1.0, static_cast<double>(sh) * w / h) + 0.5)),
                     sh);
    return ResizeWorking(crop, w, h);
  }
  // Otherwise the picture is scaled to cover the box and the surplus cut off: 50x200 into 100x100
  // becomes 100x400, of which rows 150..249 remain.
  return Crop(wider ? RefResize(p, w, 0) : RefResize(p, 0, h), w, h);
}
