// The working form of every storage kind against hand-computed pixels, and the row, column and rectangle
// readers against the one-pixel reader on every kind.
#include "models/picture/working_form.h"

#include <gtest/gtest.h>

#include <random>
#include <type_traits>
#include <vector>

static_assert(!std::is_copy_constructible_v<Picture> && std::is_nothrow_move_constructible_v<Picture>);

namespace {

Picture Rgba8Of(PictureKind kind, std::vector<std::vector<uint8_t>> pixels) {
  Picture p = Picture::Interleaved(kind, static_cast<int>(pixels.size()), 1);
  for (size_t x = 0; x < pixels.size(); ++x) std::copy(pixels[x].begin(), pixels[x].end(), p.row(0) + 4 * x);
  return p;
}

Picture Rgba16Of(PictureKind kind, std::vector<std::vector<uint16_t>> pixels) {
  Picture p = Picture::Interleaved(kind, static_cast<int>(pixels.size()), 1);
  for (size_t x = 0; x < pixels.size(); ++x)
    std::copy(pixels[x].begin(), pixels[x].end(), p.row16(0) + 4 * x);
  return p;
}

std::vector<Rgba8> RowOf(const Picture& p, int y = 0) {
  std::vector<Rgba8> out(p.width());
  ReadRow(p, y, 0, p.width(), reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

TEST(WorkingForm, StraightAndSixteenBitKinds) {
  EXPECT_EQ(RowOf(Rgba8Of(PictureKind::kRGBA8, {{1, 2, 3, 4}, {200, 0, 9, 0}})),
            (std::vector<Rgba8>{{1, 2, 3, 4}, {200, 0, 9, 0}}));
  // High bytes only, never rounded: 0x00FF stays 0, 0x80FF stays 0x80.
  EXPECT_EQ(RowOf(Rgba16Of(PictureKind::kRGBA16, {{0xABCD, 0x1280, 0x00FF, 0x80FF}})),
            (std::vector<Rgba8>{{0xAB, 0x12, 0x00, 0x80}}));

  Picture g8 = Picture::Interleaved(PictureKind::kGray8, 2, 1);
  g8.row(0)[0] = 0, g8.row(0)[1] = 77;
  EXPECT_EQ(RowOf(g8), (std::vector<Rgba8>{{0, 0, 0, 255}, {77, 77, 77, 255}}));
  Picture g16 = Picture::Interleaved(PictureKind::kGray16, 2, 1);
  g16.row16(0)[0] = 0xABCD, g16.row16(0)[1] = 0x00FF;
  EXPECT_EQ(RowOf(g16), (std::vector<Rgba8>{{0xAB, 0xAB, 0xAB, 255}, {0, 0, 0, 255}}));
}

TEST(WorkingForm, PremultipliedKinds) {
  // a = 0 drops the colour; a = 255 keeps it; otherwise trunc(c * 255 / a): 100 * 255 / 200 = 127.5 -> 127,
  // 50 * 255 / 200 = 63.75 -> 63; a colour above its alpha saturates.
  EXPECT_EQ(RowOf(Rgba8Of(PictureKind::kRGBA8Premultiplied,
                          {{9, 9, 9, 0}, {10, 20, 30, 255}, {100, 50, 0, 200}, {1, 1, 0, 3}, {10, 0, 0, 1}})),
            (std::vector<Rgba8>{
                {0, 0, 0, 0}, {10, 20, 30, 255}, {127, 63, 0, 200}, {85, 85, 0, 3}, {255, 0, 0, 1}}));
  // Alpha judged by its high byte: 0x00FF is transparent, 0xFF00 keeps the high bytes; otherwise
  // trunc(c * 65535 / a) >> 8: 0x4000 * 65535 / 0x8000 = 32767 -> 127.
  EXPECT_EQ(RowOf(Rgba16Of(PictureKind::kRGBA16Premultiplied, {{0x00F0, 0x00F0, 0, 0x00FF},
                                                               {0x1234, 0x5678, 0x9ABC, 0xFF00},
                                                               {0x8000, 0x4000, 0, 0x8000}})),
            (std::vector<Rgba8>{{0, 0, 0, 0}, {0x12, 0x56, 0x9A, 255}, {255, 127, 0, 128}}));
}

TEST(WorkingForm, PaletteAndCmyk) {
  Picture p = Picture::Paletted(3, 1, {{1, 2, 3, 255}, {4, 5, 6, 0}});
  p.row(0)[0] = 1, p.row(0)[1] = 0, p.row(0)[2] = 200;  // 200 is past the table: padded opaque black
  EXPECT_EQ(RowOf(p), (std::vector<Rgba8>{{4, 5, 6, 0}, {1, 2, 3, 255}, {0, 0, 0, 255}}));

  // Ink (10, 200, 30, 40): w = 65535 - 40 * 257 = 55255, cyan (65535 - 2570) * 55255 / 65535 = 53088 -> 207.
  EXPECT_EQ(
      RowOf(Rgba8Of(PictureKind::kCMYK, {{10, 200, 30, 40}, {0, 0, 0, 0}, {0, 0, 0, 255}, {255, 0, 0, 0}})),
      (std::vector<Rgba8>{{207, 46, 190, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {0, 255, 255, 255}}));
}

TEST(WorkingForm, YCbCrFixedPointWithClamping) {
  struct Case {
    uint8_t y, cb, cr;
    Rgba8 expected;
  } cases[] = {
      {100, 128, 128, {100, 100, 100, 255}},  // 100 * 65793 >> 16 = 100
      {255, 128, 128, {255, 255, 255, 255}}, {0, 128, 128, {0, 0, 0, 255}},
      {255, 255, 0, {76, 255, 255, 255}},  // red (16777215 - 91881 * 128) >> 16 = 76; green and blue clamp
      {0, 0, 255, {178, 0, 0, 255}},       // red 91881 * 127 >> 16 = 178; green and blue below 0
      {50, 90, 200, {151, 11, 0, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YCbCrToRgba(c.y, c.cb, c.cr), c.expected) << int{c.y} << " " << int{c.cb} << " " << int{c.cr};
    Picture p = Picture::YCbCr(1, 1, ChromaSubsampling::k444);
    p.row(0)[0] = c.y, p.cb_row(0)[0] = c.cb, p.cr_row(0)[0] = c.cr;
    EXPECT_EQ(ReadPixel(p, 0, 0), c.expected);
  }
}

// Each chroma sample gets its own value, so a pixel read with the wrong chroma sample shows.
TEST(WorkingForm, YCbCrTakesTheChromaSampleCoveringThePixel) {
  struct Case {
    ChromaSubsampling s;
    int w, h;  // luma pixels that share one chroma sample
  } cases[] = {{ChromaSubsampling::k444, 1, 1}, {ChromaSubsampling::k422, 2, 1},
               {ChromaSubsampling::k420, 2, 2}, {ChromaSubsampling::k440, 1, 2},
               {ChromaSubsampling::k411, 4, 1}, {ChromaSubsampling::k410, 4, 2}};
  for (const Case& c : cases) {
    const int width = 9, height = 5;  // odd sizes: the last chroma sample covers a partial group
    Picture p = Picture::YCbCr(width, height, c.s);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) p.row(y)[x] = 128;
    const int cw = (width + c.w - 1) / c.w, ch = (height + c.h - 1) / c.h;
    for (int cy = 0; cy < ch; ++cy)
      for (int cx = 0; cx < cw; ++cx) {
        p.cb_row(cy)[cx] = static_cast<uint8_t>(10 + 20 * cx);
        p.cr_row(cy)[cx] = static_cast<uint8_t>(30 + 40 * cy);
      }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const Rgba8 want = YCbCrToRgba(128, static_cast<uint8_t>(10 + 20 * (x / c.w)),
                                       static_cast<uint8_t>(30 + 40 * (y / c.h)));
        ASSERT_EQ(ReadPixel(p, x, y), want) << static_cast<int>(c.s) << " at " << x << "," << y;
      }
  }
}

// Random pictures of every kind: whole rows, partial rows at every offset, columns and rectangles agree
// with the one-pixel reader.
TEST(WorkingForm, RowColumnAndRectangleAgreeWithPixels) {
  std::mt19937 random(7);
  auto fill8 = [&](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(random());
  };
  std::vector<Picture> pictures;
  // Wide enough for the 16-pixel blocks of the vector readers, from even and odd columns.
  const int w = 37, h = 6;
  for (PictureKind kind :
       {PictureKind::kGray8, PictureKind::kRGBA8, PictureKind::kRGBA8Premultiplied, PictureKind::kCMYK,
        PictureKind::kGray16, PictureKind::kRGBA16, PictureKind::kRGBA16Premultiplied}) {
    Picture p = Picture::Interleaved(kind, w, h);
    for (int y = 0; y < h; ++y) {
      if (IsSixteenBit(kind)) {
        for (size_t i = 0; i < p.stride(); ++i) p.row16(y)[i] = static_cast<uint16_t>(random());
      } else {
        fill8(p.row(y), p.stride());
      }
    }
    pictures.push_back(std::move(p));
  }
  std::vector<Rgba8> table(256);
  for (Rgba8& e : table) fill8(&e.r, 4);
  pictures.push_back(Picture::Paletted(w, h, table));
  for (int y = 0; y < h; ++y) fill8(pictures.back().row(y), w);
  for (ChromaSubsampling s : {ChromaSubsampling::k444, ChromaSubsampling::k422, ChromaSubsampling::k420,
                              ChromaSubsampling::k440, ChromaSubsampling::k411, ChromaSubsampling::k410}) {
    Picture p = Picture::YCbCr(w, h, s);
    for (int y = 0; y < h; ++y) fill8(p.row(y), w);
    const PlaneSize c = Picture::MinimalChroma(w, h, s);
    for (size_t y = 0; y < c.rows; ++y)
      fill8(p.cb_row(static_cast<int>(y)), c.stride), fill8(p.cr_row(static_cast<int>(y)), c.stride);
    pictures.push_back(std::move(p));
  }

  for (const Picture& p : pictures) {
    SCOPED_TRACE(static_cast<int>(p.kind()));
    for (int y = 0; y < h; ++y)
      for (int x0 = 0; x0 < w; ++x0)
        for (int n = 0; x0 + n <= w; ++n) {
          std::vector<Rgba8> row(n);
          ReadRow(p, y, x0, n, reinterpret_cast<uint8_t*>(row.data()));
          for (int i = 0; i < n; ++i)
            ASSERT_EQ(row[i], ReadPixel(p, x0 + i, y)) << x0 << "+" << i << "," << y;
        }
    for (int x = 0; x < w; ++x) {
      std::vector<Rgba8> column(h - 1);
      ReadColumn(p, x, 1, h - 1, reinterpret_cast<uint8_t*>(column.data()));
      for (int i = 0; i < h - 1; ++i) ASSERT_EQ(column[i], ReadPixel(p, x, 1 + i));
    }
    const int rx = 3, ry = 2, rw = 7, rh = 4;
    const size_t stride = 4 * (rw + 1);  // a gap after each row must stay untouched
    std::vector<uint8_t> rect(stride * rh, 0xEE);
    ReadRect(p, rx, ry, rw, rh, rect.data(), stride);
    for (int y = 0; y < rh; ++y) {
      for (int x = 0; x < rw; ++x) {
        const uint8_t* px = &rect[y * stride + 4 * x];
        ASSERT_EQ((Rgba8{px[0], px[1], px[2], px[3]}), ReadPixel(p, rx + x, ry + y));
      }
      ASSERT_EQ(rect[y * stride + 4 * rw], 0xEE);
    }
  }
}

TEST(Picture, CloneIsADeepCopy) {
  Picture a = Picture::YCbCr(4, 4, ChromaSubsampling::k420);
  a.row(1)[2] = 9, a.cb_row(1)[1] = 8, a.cr_row(0)[0] = 7;
  Picture b = a.Clone();
  a.row(1)[2] = 0;
  EXPECT_EQ(b.kind(), PictureKind::kYCbCr);
  EXPECT_EQ(b.subsampling(), ChromaSubsampling::k420);
  EXPECT_EQ(b.row(1)[2], 9);
  EXPECT_EQ(b.cb_row(1)[1], 8);
  EXPECT_EQ(b.cr_row(0)[0], 7);
}

}  // namespace
