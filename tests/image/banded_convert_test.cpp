// The conversion fed band by band by the decoder: for JPEG and PNG files of every layout the decoders give
// in bands (and the ones they read whole), and for every kind of plan, its WebP is the one the whole-picture
// conversion writes, band size whatever; errors are the decoder's.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "models/image/decode/decode.h"
#include "models/image/still_convert.h"
#include "models/image/still_plan.h"
#include "platform/core/compute_pool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A smooth picture with some noise, so that every tap and every chroma sample matters.
uint8_t Sample(int x, int y, int c) {
  const unsigned noise = (static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u ^
                          static_cast<unsigned>(c) * 977u) >>
                         24;
  return static_cast<uint8_t>((x * 3 + y * 2 + c * 60) % 200 + noise % 56);
}

struct JpegLayout {
  const char* name;
  J_COLOR_SPACE in;    // the samples given to the encoder
  J_COLOR_SPACE file;  // the file's own colour space
  int h = 1, v = 1;    // the luma's sampling factors (chroma 1x1)
  bool progressive = false;
  int cr_h = 1;  // the second chroma's horizontal factor (2: a layout read through libjpeg's upsampling)
};

Bytes EncodeJpeg(const JpegLayout& layout, int width, int height) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.in_color_space = layout.in;
  cinfo.input_components = layout.in == JCS_GRAYSCALE ? 1 : layout.in == JCS_CMYK ? 4 : 3;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, layout.file);
  if (layout.file == JCS_YCbCr) {
    cinfo.comp_info[0].h_samp_factor = layout.h;
    cinfo.comp_info[0].v_samp_factor = layout.v;
    cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = layout.cr_h;
    cinfo.comp_info[2].v_samp_factor = 1;
  }
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (layout.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * cinfo.input_components);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < cinfo.input_components; ++c)
        row[static_cast<size_t>(x * cinfo.input_components + c)] = Sample(x, y, c);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

struct PngLayout {
  const char* name;
  int color_type;
  int depth = 8;
  bool interlaced = false;
};

void Append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

Bytes EncodePng(const PngLayout& layout, int width, int height) {
  Bytes bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &bytes, Append, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), layout.depth,
               layout.color_type, layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  int channels = 1;
  if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> colours(256);
    std::vector<png_byte> alpha(256);
    for (int i = 0; i < 256; ++i) {
      colours[i] = {Sample(i, 0, 0), Sample(i, 1, 1), Sample(i, 2, 2)};
      alpha[i] = static_cast<png_byte>(i * 7);
    }
    png_set_PLTE(png, info, colours.data(), 256);
    png_set_tRNS(png, info, alpha.data(), 256, nullptr);
  } else {
    channels = layout.color_type == PNG_COLOR_TYPE_RGB ? 3 : layout.color_type == PNG_COLOR_TYPE_RGBA ? 4 : 1;
  }
  png_write_info(png, info);
  if (layout.depth == 16) png_set_swap(png);  // rows below are written in this machine's order
  const int passes = png_set_interlace_handling(png);
  const int bytes_per_sample = layout.depth / 8;
  std::vector<uint8_t> row(static_cast<size_t>(width) * channels * bytes_per_sample);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width * channels; ++x)
        for (int b = 0; b < bytes_per_sample; ++b)
          row[static_cast<size_t>(x * bytes_per_sample + b)] = Sample(x / channels + b, y, x % channels);
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// Passes every band on, and checks that they come in order and cover every row once.
class CheckedBands : public BandSink {
 public:
  explicit CheckedBands(BandSink& to) : to_(to) {}
  uint64_t Begin(int width, int height, PictureKind kind) override {
    height_ = height;
    return to_.Begin(width, height, kind);
  }
  void Take(const Picture& band, int first, int rows) override {
    EXPECT_EQ(first, next_);
    EXPECT_GT(rows, 0);
    next_ = first + rows;
    ++bands_;
    to_.Take(band, first, rows);
  }
  bool Complete() const { return next_ == height_; }
  int bands() const { return bands_; }

 private:
  BandSink& to_;
  int height_ = -1, next_ = 0, bands_ = 0;
};

struct Request {
  int64_t width, height;
  const char* fit;
};

// Sizes that give every kind of plan for the pictures below: both ways, a crop, along x alone, along y
// alone (read whole), the own size, an enlargement.
const Request kRequests[] = {
    {60, 0, ""},    {0, 40, ""}, {50, 50, ""}, {70, 30, "fill"}, {100, 0, "inside"},
    {45, 999, "x"}, {0, 0, ""},  {320, 0, ""}, {999, 30, "x"},   {30, 30, "inside"},
};

void ExpectSameAsWhole(const Bytes& file, bool in_bands) {
  static ComputePool pool(3);
  const Decoded whole = Decode(file);
  ASSERT_TRUE(whole.picture) << (whole.error ? whole.error->message() : "");
  const int height = whole.picture->height();
  for (const Request& r : kRequests) {
    // Each request at its own width when it asks for the source's: the plans along one axis alone.
    const int64_t w = r.width == 999 ? whole.picture->width() : r.width;
    const int64_t h = r.height == 999 ? height : r.height;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + r.fit);
    const StillRequest request{w, h, ParseFit(r.fit)};
    const Result<Bytes> expected = ConvertStill(&*whole.picture, request, &pool);
    // The plan ToWebP makes from the file's header before decoding: the conversion follows it as it is.
    const std::optional<PictureHeader> header = ReadPictureHeader(file);
    ASSERT_TRUE(header);
    const StillPlan plan = PlanStill(request, *header);
    EXPECT_TRUE(plan.IsFor(whole.picture->width(), height));
    for (const uint64_t band_bytes : {uint64_t{1}, uint64_t{5000}, kStillBandBytes}) {
      SCOPED_TRACE("bands of " + std::to_string(band_bytes));
      StillConversion conversion(plan, band_bytes == 1 ? nullptr : &pool, band_bytes);
      CheckedBands bands(conversion);
      const DecodedBands decoded = DecodeInBands(file, bands);
      ASSERT_FALSE(decoded.error) << decoded.error->message();
      EXPECT_EQ(decoded.format, whole.format);
      EXPECT_TRUE(bands.Complete());
      // What the memory budget reserves for a band's worth (the plan's bands) is really taken in bands. (A
      // plan along y alone, and the own size of an RGBA picture, take the picture whole.)
      if (band_bytes == 1 && in_bands && plan.takes_bands) {
        EXPECT_GT(bands.bands(), 1);
      }
      const Result<Bytes> got = conversion.Finish();
      ASSERT_EQ(got.ok(), expected.ok());
      if (expected.ok()) {
        EXPECT_TRUE(*got == *expected);
      } else {
        EXPECT_EQ(got.error().message(), expected.error().message());
      }
    }
  }
}

TEST(BandedConversion, JpegLayoutsGiveTheWholePicturesAnswer) {
  const JpegLayout layouts[] = {
      {"4:2:0", JCS_RGB, JCS_YCbCr, 2, 2},
      {"4:2:2", JCS_RGB, JCS_YCbCr, 2, 1},
      {"4:4:4", JCS_RGB, JCS_YCbCr, 1, 1},
      {"4:4:0", JCS_RGB, JCS_YCbCr, 1, 2},
      {"4:1:1", JCS_RGB, JCS_YCbCr, 4, 1},
      {"4:1:0", JCS_RGB, JCS_YCbCr, 4, 2},
      {"4:2:0 progressive", JCS_RGB, JCS_YCbCr, 2, 2, true},
      {"chroma of two layouts", JCS_RGB, JCS_YCbCr, 2, 2, false, 2},
      {"grey", JCS_GRAYSCALE, JCS_GRAYSCALE},
      {"CMYK", JCS_CMYK, JCS_CMYK},
      {"RGB", JCS_RGB, JCS_RGB},
  };
  for (const JpegLayout& layout : layouts) {
    for (const auto& [w, h] : {std::pair{203, 157}, std::pair{90, 61}}) {
      SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(w) + "x" + std::to_string(h));
      ExpectSameAsWhole(EncodeJpeg(layout, w, h), true);
    }
  }
}

TEST(BandedConversion, PngLayoutsGiveTheWholePicturesAnswer) {
  const PngLayout layouts[] = {
      {"RGB", PNG_COLOR_TYPE_RGB},          {"RGBA", PNG_COLOR_TYPE_RGBA},
      {"grey", PNG_COLOR_TYPE_GRAY},        {"palette", PNG_COLOR_TYPE_PALETTE},
      {"RGBA 16", PNG_COLOR_TYPE_RGBA, 16}, {"interlaced", PNG_COLOR_TYPE_RGB, 8, true},
  };
  for (const PngLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    ExpectSameAsWhole(EncodePng(layout, 203, 157), !layout.interlaced);
  }
}

TEST(BandedConversion, APlanWithoutTheDecodersSizeIsMadeAgainForIt) {
  static ComputePool pool(3);
  const Bytes file = EncodeJpeg({"4:2:0", JCS_RGB, JCS_YCbCr, 2, 2}, 203, 157);
  const Decoded whole = Decode(file);
  ASSERT_TRUE(whole.picture);
  for (const StillRequest& request : {StillRequest{60, 0, Fit::kNone}, StillRequest{50, 50, Fit::kFill}}) {
    const Result<Bytes> expected = ConvertStill(&*whole.picture, request, &pool);
    ASSERT_TRUE(expected.ok());
    // No readable header, and a header read wrong: the decoder's size decides.
    for (const StillPlan& plan : {StillPlan{request}, PlanStill(request, 100, 100)}) {
      StillConversion conversion(plan, &pool);
      ASSERT_FALSE(DecodeInBands(file, conversion).error);
      const Result<Bytes> got = conversion.Finish();
      ASSERT_TRUE(got.ok());
      EXPECT_TRUE(*got == *expected) << plan.source_width;
    }
  }
}

TEST(BandedConversion, BrokenFilesFailAsTheWholeDecodeDoes) {
  const Bytes jpeg = EncodeJpeg({"4:2:0", JCS_RGB, JCS_YCbCr, 2, 2}, 203, 157);
  const Bytes png = EncodePng({"RGB", PNG_COLOR_TYPE_RGB}, 203, 157);
  for (const Bytes& file : {Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)),
                            Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)),
                            Bytes(png.begin(), png.end() - 12), Bytes{'n', 'o', 'n', 'e'}}) {
    StillConversion conversion(StillPlan(StillRequest{60, 0, Fit::kNone}), nullptr);
    const DecodedBands decoded = DecodeInBands(file, conversion);
    const Decoded whole = Decode(file);
    ASSERT_TRUE(decoded.error);
    ASSERT_TRUE(whole.error);
    EXPECT_EQ(decoded.error->message(), whole.error->message());
    EXPECT_EQ(decoded.format, whole.format);
  }
}

}  // namespace
