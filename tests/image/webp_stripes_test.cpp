// The stripe-fed encoder against WebPEncodeRGBA on the whole picture: the same bytes for every alpha layout
// (none, everywhere, first in a late stripe, only in the odd last row), odd sides, one-pixel sides and
// stripes of every height; and the still conversion, whose result reaches the encoder in stripes, against
// the whole resampled picture encoded by WebPEncodeRGBA.
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "models/image/decode/decode.h"
#include "models/image/still_convert.h"
#include "models/image/webp_stripes.h"
#include "models/resample/resample.h"
#include "tests/resample/test_pictures.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes WholeEncode(const uint8_t* rgba, int width, int height, size_t stride) {
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeRGBA(rgba, width, height, static_cast<int>(stride), 100.0f, &out);
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

enum class Alpha { kOpaque, kEverywhere, kFromRow, kLastRowOnly };

struct StripeCase {
  int width, height, stripe;
  Alpha alpha;
  int from_row = 0;  // kFromRow: the first row with translucent pixels
};

std::vector<uint8_t> Pixels(const StripeCase& c, std::mt19937& rng) {
  std::vector<uint8_t> px(static_cast<size_t>(c.width) * c.height * 4);
  for (auto& v : px) v = static_cast<uint8_t>(rng());
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      uint8_t& a = px[(static_cast<size_t>(y) * c.width + x) * 4 + 3];
      const bool translucent = c.alpha == Alpha::kEverywhere ||
                               (c.alpha == Alpha::kFromRow && y >= c.from_row) ||
                               (c.alpha == Alpha::kLastRowOnly && y == c.height - 1);
      // Some clear pixels too, and whole clear blocks, which the encoder flattens.
      if (!translucent)
        a = 255;
      else if (x < 16 && y % 32 < 16)
        a = 0;
    }
  return px;
}

TEST(WebPStripes, BytesAreThoseOfTheWholeEncode) {
  const StripeCase cases[] = {
      {64, 96, 48, Alpha::kOpaque},
      {64, 96, 48, Alpha::kEverywhere},
      {65, 97, 48, Alpha::kOpaque},         // odd sides, an odd last stripe
      {65, 97, 2, Alpha::kEverywhere},      // two-row stripes
      {33, 200, 48, Alpha::kFromRow, 150},  // the alpha plane made at the fourth stripe
      {33, 200, 48, Alpha::kFromRow, 144},  // ... at its first row
      {33, 200, 48, Alpha::kFromRow, 143},  // ... in the last row of the stripe before
      {40, 51, 10, Alpha::kLastRowOnly},    // only in the odd last row, a stripe of its own
      {40, 51, 50, Alpha::kLastRowOnly},
      {1, 77, 4, Alpha::kOpaque},  // one pixel wide
      {1, 77, 4, Alpha::kFromRow, 40},
      {77, 1, 48, Alpha::kEverywhere},  // one row
      {1, 1, 2, Alpha::kOpaque},
      {300, 120, 300, Alpha::kFromRow, 60},  // one stripe of the whole picture
  };
  std::mt19937 rng(7);
  for (const StripeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " stripes of " +
                 std::to_string(c.stripe) + ", alpha layout " + std::to_string(static_cast<int>(c.alpha)) +
                 " from " + std::to_string(c.from_row));
    const std::vector<uint8_t> px = Pixels(c, rng);
    const size_t stride = static_cast<size_t>(c.width) * 4;
    WebPStripes encoder(c.width, c.height);
    for (int y = 0; y < c.height; y += c.stripe)
      ASSERT_TRUE(encoder.Add(px.data() + stride * y, stride, std::min(c.stripe, c.height - y)));
    Result<Bytes> webp = encoder.Finish();
    ASSERT_TRUE(webp.ok()) << webp.error().text;
    EXPECT_EQ(*webp, WholeEncode(px.data(), c.width, c.height, stride));
  }
}

TEST(WebPStripes, RefusesOddStripesBeforeTheEndAndMissingRows) {
  const std::vector<uint8_t> px(16 * 10 * 4, 200);
  WebPStripes encoder(16, 10);
  EXPECT_FALSE(encoder.Add(px.data(), 64, 3));   // odd, not the last rows
  EXPECT_FALSE(encoder.Add(px.data(), 64, 11));  // beyond the picture
  EXPECT_FALSE(encoder.Add(px.data(), 64, 0));
  EXPECT_TRUE(encoder.Add(px.data(), 64, 4));
  EXPECT_EQ(encoder.rows_taken(), 4);
  EXPECT_FALSE(encoder.Finish().ok());  // rows missing
}

// Through the conversion: results wide enough to come in several stripes, for each kind of plan.
TEST(WebPStripes, StillConversionGivesTheWholeResultsEncode) {
  struct Case {
    int src_w, src_h;
    int64_t width, height;
    const char* fit;
    AlphaPattern alpha;
  } const cases[] = {
      {900, 130, 16383, 131, "stretch", AlphaPattern::kOpaque},  // both ways
      {900, 130, 16383, 131, "stretch", AlphaPattern::kBands},
      {900, 101, 16383, 101, "stretch", AlphaPattern::kHoles},    // along x alone, as the bands come
      {16383, 60, 16383, 101, "stretch", AlphaPattern::kRandom},  // along y alone
      {16383, 150, 16383, 99, "cover", AlphaPattern::kBands},     // a crop along y of a copy
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.src_w) + "x" + std::to_string(c.src_h) + " to " + std::to_string(c.width) +
                 "x" + std::to_string(c.height) + " " + c.fit);
    const Picture picture = RandomPicture(rng, {PictureKind::kRGBA8}, c.src_w, c.src_h, c.alpha);
    const StillOperation op = ChooseStillOperation(c.src_w, c.src_h, c.width, c.height, ParseFit(c.fit));
    ASSERT_LT(WebPStripeRows(op.plan.width()), op.plan.height());
    const WorkingPicture whole = Resample(picture, op.plan, nullptr);
    // Bands of 37 rows (stripes and bands do not line up), or the whole picture for a plan along y alone.
    const int band_rows = BandResampler::TakesBands(op.plan) ? 37 : c.src_h;
    StillConversion conversion(PlanStill({c.width, c.height, ParseFit(c.fit)}, c.src_w, c.src_h), nullptr,
                               band_rows * picture.stride());
    conversion.Begin(picture.width(), picture.height(), picture.kind());
    for (int y = 0; y < c.src_h; y += band_rows) {
      const int rows = std::min(band_rows, c.src_h - y);
      Picture band = Picture::Interleaved(PictureKind::kRGBA8, c.src_w, rows);
      for (int r = 0; r < rows; ++r) std::memcpy(band.row(r), picture.row(y + r), picture.stride());
      conversion.Take(band, y, rows);
    }
    Result<Bytes> webp = conversion.Finish();
    ASSERT_TRUE(webp.ok()) << webp.error().text;
    EXPECT_EQ(*webp, WholeEncode(whole.pixels.data(), whole.width, whole.height, whole.stride()));
  }
}

}  // namespace

namespace {

// The largest legitimate requests fit the default budget of a machine of 4 GiB (half of it less 384 MiB):
// what the service reserves for them, the body and the decode (as to_webp.cpp adds them) with the conversion.
TEST(StillConversionBytes, TheLargestRequestsFitTheDefaultBudgetOfA4GiBMachine) {
  constexpr uint64_t kMiB = 1 << 20, kBudget = 2048 * kMiB - 384 * kMiB;
  struct Case {
    int64_t src_w, src_h;
    uint64_t body;
    int64_t width, height;
    const char* fit;
  } const cases[] = {
      {1200, 800, 300 << 10, 16383, 16383, "stretch"},  // the largest output
      {10000, 10000, 60 * kMiB, 0, 0, ""},              // the largest source at its own size (noise: 60 MB)
      {10000, 10000, 60 * kMiB, 300, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.src_w) + "x" + std::to_string(c.src_h) + " to " + std::to_string(c.width) +
                 "x" + std::to_string(c.height));
    // A baseline 4:2:0 JPEG: decoded whole 1.5 bytes a pixel, or in bands.
    const PictureHeader header{c.src_w, c.src_h, static_cast<uint64_t>(c.src_w * c.src_h * 3 / 2), true, 0};
    const StillOperation op = ChooseStillOperation(c.src_w, c.src_h, c.width, c.height, ParseFit(c.fit));
    const uint64_t decode =
        StillTakesBands(op) ? BandedDecodeBytes(header, kStillBandBytesIdle) : header.decode_bytes;
    const uint64_t conversion = StillConversionBytes(op);
    EXPECT_GT(conversion, 0u);
    EXPECT_LE(c.body + decode + conversion, kBudget) << (c.body + decode + conversion) / kMiB << " MiB";
  }
}

}  // namespace
