// ToWebP: the dispatch by format, sizes and fit word, the errors, and the WebP it writes (decoded again).
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "models/animation/convert_gif.h"
#include "models/image/fit.h"
#include "models/image/image.h"
#include "models/image/still_convert.h"
#include "models/image/webp_encode.h"
#include "models/picture/working_form.h"
#include "platform/core/compute_pool.h"

namespace {

// One decoded WebP: rows follow each other without padding, 4 bytes a pixel in the order R, G, B,
// A. An empty rgba means the decoder refused the bytes.
struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// libwebp allocates the pixels it returns, so they are copied into the vector and released with
// WebPFree. On a failed decode the pointer is null: nothing is copied, and WebPFree accepts null.
Decoded DecodeWebP(const std::vector<uint8_t>& bytes) {
  Decoded d;
  uint8_t* px = WebPDecodeRGBA(bytes.data(), bytes.size(), &d.width, &d.height);
  // The cast comes first so that the whole product is computed in size_t: 32x24 gives 4 * 32 * 24
  // = 3072 bytes.
  if (px) d.rgba.assign(px, px + 4 * static_cast<size_t>(d.width) * d.height);
  WebPFree(px);
  return d;
}

// Drives the coroutine to its end on a private io_context, so a test can call ToWebP like a plain
// function. The lambda refers to the caller's image and to these locals, which stay alive because
// io.run() blocks in this frame.
Result<std::vector<uint8_t>> RunToWebP(Image& image, int64_t w, int64_t h, std::string fit) {
  // Static, so that the many cases share one set of threads instead of starting new ones at each
  // call.
  static ComputePool pool(3);
  asio::io_context io;
  std::optional<Result<std::vector<uint8_t>>> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await image.ToWebP(w, h, ParseFit(fit), pool)); },
      [](std::exception_ptr failure) {
        // Rethrown inside the handler, the exception leaves through io.run() and reaches the test;
        // without this, the line after the run would dereference an empty optional.
        if (failure) std::rethrow_exception(failure);
      });
  io.run();
  return std::move(*out);
}

// Copies the four bytes of c into each pixel as they stand, so it suits only kinds of 4 bytes a
// pixel, and a premultiplied kind needs a colour that is already premultiplied.
Picture Flat(PictureKind kind, int w, int h, Rgba8 c) {
  Picture p = Picture::Interleaved(kind, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(p.row(y) + 4 * x, &c, 4);
  return p;
}

// Any format but the exact word "gif" would do here; "gif" would send the image down the animation
// path, which works from data, left empty here.
Image StillImage(Picture p) {
  Image image;
  image.format = "png";
  image.image.emplace(std::move(p));
  return image;
}

TEST(ParseFit, WordsAreComparedWholeAndExactly) {
  const std::pair<const char*, Fit> cases[] = {
      {"", Fit::kNone},
      {"fill", Fit::kFill},
      {"cover", Fit::kFill},
      {"outside", Fit::kFill},
      {"inside", Fit::kFitInside},
      {"contain", Fit::kFitInside},
      {"scale-down", Fit::kFitInside},
      {"Inside", Fit::kResize},
      {"COVER", Fit::kResize},
      {" ", Fit::kResize},
      {"fill ", Fit::kResize},
      {"scale down", Fit::kResize},
      {"stretch", Fit::kResize},
  };
  for (const auto& [word, fit] : cases) EXPECT_EQ(ParseFit(word), fit) << "'" << word << "'";
  // The length is passed explicitly because a string_view made from the bare literal would stop at
  // the zero byte and compare equal to "fill".
  EXPECT_EQ(ParseFit(std::string_view("fill\0", 5)), Fit::kResize);  // a decoded %00 is part of the word
}

// The source is 3:2 and the box 60x30 is 2:1, so the operations differ: fitting inside scales by
// 30/80 to 45x30, while filling crops and resizing distorts to reach 60x30.
TEST(ToWebP, FitWordsChooseTheOperation) {
  const int64_t sw = 120, sh = 80;
  struct Case {
    int64_t w, h;
    const char* fit;
    ResamplePlan plan;
  };
  // Without a fit word the sizes decide: two nonzero ones fill, a single one resizes. A negative
  // size counts as given, so -5x10 still gets a fill plan here; its refusal comes later, in
  // ToWebP.
  const Case cases[] = {
      {60, 30, "", PlanFill(sw, sh, 60, 30)},  // both sizes and no fit: cover
      {60, 30, "fill", PlanFill(sw, sh, 60, 30)},
      {60, 30, "cover", PlanFill(sw, sh, 60, 30)},
      {60, 30, "outside", PlanFill(sw, sh, 60, 30)},
      {60, 30, "inside", PlanFitInside(sw, sh, 60, 30)},
      {60, 30, "contain", PlanFitInside(sw, sh, 60, 30)},
      {60, 30, "scale-down", PlanFitInside(sw, sh, 60, 30)},
      {60, 30, "Inside", PlanResize(sw, sh, 60, 30)},  // other capitals: an unknown word
      {60, 30, "COVER", PlanResize(sw, sh, 60, 30)},
      {60, 30, "stretch", PlanResize(sw, sh, 60, 30)},
      {300, 0, "", PlanResize(sw, sh, 300, 0)},
      {0, 40, "", PlanResize(sw, sh, 0, 40)},
      {300, 0, "fill", PlanFill(sw, sh, 300, 0)},
      {-5, 10, "", PlanFill(sw, sh, -5, 10)},
  };
  for (const Case& c : cases) {
    const StillOperation op = ChooseStillOperation(sw, sh, c.w, c.h, ParseFit(c.fit));
    EXPECT_FALSE(op.unchanged) << c.fit;
    EXPECT_EQ(op.plan, c.plan) << c.w << "x" << c.h << " '" << c.fit << "'";
  }
  // Keeping the source as it is takes both zero sizes and no fit word; with "fill" the same sizes
  // go on to an operation that ToWebP then refuses.
  EXPECT_TRUE(ChooseStillOperation(sw, sh, 0, 0, ParseFit("")).unchanged);
  EXPECT_FALSE(ChooseStillOperation(sw, sh, 0, 0, ParseFit("fill")).unchanged);
}

TEST(ToWebP, SizesAndErrorsOfTheAnswer) {
  struct Case {
    int64_t w, h;
    const char* fit;
    int out_w, out_h;  // 0: an error
    const char* error = "";
  };
  // With one size the other follows the 120x80 source: 300 wide gives 80 * 300 / 120 = 200 high.
  // Inside 60x60 the smaller scale wins, 60/120 against 60/80, hence 60x40. Filling and fitting
  // inside need both sizes, resizing only one.
  const Case cases[] = {
      {0, 0, "", 120, 80},
      {300, 0, "", 300, 200},
      {60, 60, "", 60, 60},
      {60, 60, "inside", 60, 40},
      {60, 30, "Inside", 60, 30},
      {60, 0, "stretch", 60, 40},         // an unknown word with one size keeps the aspect
      {500, 500, "scale-down", 120, 80},  // never enlarged
      {60, 0, "inside", 0, 0, kWebPBadArguments},
      {0, 60, "cover", 0, 0, kWebPBadArguments},
      {0, 0, "fill", 0, 0, kWebPBadArguments},
      {0, 0, "whatever", 0, 0, kWebPBadArguments},
      {0, 0, " ", 0, 0, kWebPBadArguments},  // a blank is a word, not "no fit"
      {-5, 10, "", 0, 0, kWebPBadArguments},
      {10, -5, "stretch", 0, 0, kWebPBadArguments},
      {20000, 1, "stretch", 0, 0, kWebPEncodingFailed},  // wider than libwebp encodes
      {INT64_MAX, 0, "", 0, 0, kWebPEncodingFailed},     // refused before anything is allocated
  };
  for (const Case& c : cases) {
    // Built anew for each case, since ToWebP gets a mutable image and one case must not affect the
    // next.
    Image image = StillImage(Flat(PictureKind::kRGBA8, 120, 80, {10, 120, 240, 255}));
    const auto result = RunToWebP(image, c.w, c.h, c.fit);
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " '" + c.fit + "'";
    if (c.out_w == 0) {
      ASSERT_FALSE(result.ok()) << what;
      EXPECT_EQ(result.error().text, c.error) << what;
      continue;
    }
    ASSERT_TRUE(result.ok()) << what << ": " << result.error().text;
    const Decoded d = DecodeWebP(*result);
    EXPECT_EQ(d.width, c.out_w) << what;
    EXPECT_EQ(d.height, c.out_h) << what;
  }
}

TEST(ToWebP, NoPictureOrAnEmptyOneIsBadArguments) {
  Image failed;  // a failed load: no decoded picture
  failed.format = "jpeg";
  // The first case asks for no change at all, which succeeds for a decoded picture, so the missing
  // picture alone must cause the error.
  for (const auto& [w, h, fit] : {std::tuple<int64_t, int64_t, const char*>{0, 0, ""}, {300, 0, ""}}) {
    const auto result = RunToWebP(failed, w, h, fit);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, kWebPBadArguments);
  }
  // Here a picture is present but has no pixels, a different state from the absent one above.
  Image empty = StillImage(Picture::Interleaved(PictureKind::kRGBA8, 0, 0));
  const auto result = RunToWebP(empty, 0, 0, "");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, kWebPBadArguments);
}

TEST(ToWebP, PixelsReachTheEncoderStraight) {
  // Opaque colour unchanged with alpha 255; translucent colour not darkened by premultiplication. The
  // encoding is lossy, so colours are compared with a small tolerance.
  struct Case {
    PictureKind kind;
    Rgba8 stored, expected;
  };
  // In the premultiplied case the expected colour is the stored one divided by alpha: 100 * 255 /
  // 128 = 199, 50 gives 99 and 25 gives 49, fractions dropped. Encoding the stored values directly
  // would miss red by 99, far beyond the tolerance of 4.
  const Case cases[] = {
      {PictureKind::kRGBA8, {200, 100, 50, 255}, {200, 100, 50, 255}},
      {PictureKind::kRGBA8, {200, 100, 50, 128}, {200, 100, 50, 128}},
      {PictureKind::kRGBA8Premultiplied, {100, 50, 25, 128}, {199, 99, 49, 128}},
  };
  for (const Case& c : cases) {
    Image image = StillImage(Flat(c.kind, 32, 24, c.stored));
    const auto result = RunToWebP(image, 0, 0, "");
    ASSERT_TRUE(result.ok()) << result.error().text;
    const Decoded d = DecodeWebP(*result);
    // The sizes are asserted before the loop, which would check nothing if a failed decode left
    // rgba empty.
    ASSERT_EQ(d.width, 32);
    ASSERT_EQ(d.height, 24);
    for (size_t i = 0; i < d.rgba.size(); i += 4) {
      EXPECT_NEAR(d.rgba[i], c.expected.r, 4) << i;
      EXPECT_NEAR(d.rgba[i + 1], c.expected.g, 4) << i;
      EXPECT_NEAR(d.rgba[i + 2], c.expected.b, 4) << i;
      // Alpha gets no tolerance, unlike the lossy colours.
      EXPECT_EQ(d.rgba[i + 3], c.expected.a) << i;
    }
  }
}

TEST(ToWebP, YCbCrSourceAtItsOwnSize) {
  Picture p = Picture::YCbCr(40, 30, ChromaSubsampling::k420);
  for (int y = 0; y < 30; ++y) std::memset(p.row(y), 120, 40);
  // At 4:2:0 each chroma plane has half the luma's sides, 20x15 samples for 40x30. Rows are filled
  // over their full stride, so no sample is left unset.
  const PlaneSize c = Picture::MinimalChroma(40, 30, ChromaSubsampling::k420);
  for (size_t y = 0; y < c.rows; ++y) {
    std::memset(p.cb_row(static_cast<int>(y)), 100, c.stride);
    std::memset(p.cr_row(static_cast<int>(y)), 170, c.stride);
  }
  const Rgba8 want = YCbCrToRgba(120, 100, 170);
  Image image = StillImage(std::move(p));
  image.format = "jpeg";
  const auto result = RunToWebP(image, 0, 0, "");
  ASSERT_TRUE(result.ok());
  const Decoded d = DecodeWebP(*result);
  ASSERT_EQ(d.width, 40);
  ASSERT_EQ(d.height, 30);
  // The picture is flat, so the first pixel stands for the rest.
  EXPECT_NEAR(d.rgba[0], want.r, 4);
  EXPECT_NEAR(d.rgba[1], want.g, 4);
  EXPECT_NEAR(d.rgba[2], want.b, 4);
  EXPECT_EQ(d.rgba[3], 255);
}

// A 1x1 GIF: one white pixel.
const std::vector<uint8_t> kTinyGif = {'G', 'I',  'F',  '8',  '9',  'a',  1, 0, 1, 0,    0x80, 0, 0,    0, 0,
                                       0,   0xff, 0xff, 0xff, 0x21, 0xf9, 4, 1, 0, 0,    0,    0, 0x2c, 0, 0,
                                       0,   0,    1,    0,    1,    0,    0, 2, 2, 0x44, 1,    0, 0x3b};

TEST(ToWebP, GifSourcesIgnoreSizesAndFit) {
  // The second input stops within the GIF signature, so failures are compared with ConvertGif as
  // well as results.
  for (const std::vector<uint8_t>& data : {kTinyGif, std::vector<uint8_t>{'G', 'I', 'F', '8'}}) {
    const auto direct = ConvertGif(data);
    // For a still, -5x10 and 0x0 with "fill" are bad arguments; here they must change nothing.
    for (const auto& [w, h, fit] : {std::tuple<int64_t, int64_t, const char*>{0, 0, ""},
                                    {300, 0, ""},
                                    {-5, 10, "inside"},
                                    {0, 0, "fill"}}) {
      Image gif;
      gif.format = "gif";
      gif.data = data;
      const auto result = RunToWebP(gif, w, h, fit);
      // Asserted, because the branches below read the value or the error of both results according
      // to direct alone.
      ASSERT_EQ(result.ok(), direct.ok());
      if (direct.ok())
        EXPECT_EQ(*result, *direct);
      else
        EXPECT_EQ(result.error().text, direct.error().text);
    }
  }
  // Only the exact word "gif" takes that path: a picture named "GIF" is a still.
  Image still = StillImage(Flat(PictureKind::kRGBA8, 8, 8, {1, 2, 3, 255}));
  still.format = "GIF";
  const auto result = RunToWebP(still, 4, 0, "");
  ASSERT_TRUE(result.ok());
  // A width of 4 from an 8x8 source shows that the requested size was applied, which the GIF path
  // would have ignored.
  EXPECT_EQ(DecodeWebP(*result).width, 4);
}

}  // namespace
