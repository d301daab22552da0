/*
 * Checks the conversion of GIF streams to WebP from the outside. Most tests chain GifBuilder calls
 * into a byte vector, convert it, decode the WebP and compare whole canvases, end times, the loop
 * count or the background colour with values worked out by hand. Canvas paints the expected pixels
 * with the same kind of rectangles the builder is given. Failure cases compare the error text and
 * captured stderr instead, and the last suite calls WriteLoopCount directly.
 */
#include "models/animation/convert_gif.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/animation/encoder_tuning.h"
#include "models/animation/webp_animation.h"
#include "tests/animation/gif_builder.h"
#include "tests/animation/webp_frames.h"

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;
// Indices 0 to 3 match the constants above in order, so a frame filled with index 1 is expected as
// kGreen. Four entries fill the map exactly, which makes 4 the first index past it.
const std::vector<Rgb> kPalette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// An expected canvas: ARGB words, transparent as 0.
struct Canvas {
  int width, height;
  std::vector<uint32_t> pixels;
  Canvas(int w, int h, uint32_t color = 0) : width(w), height(h), pixels(static_cast<size_t>(w) * h, color) {}
  // Later fills paint over earlier ones, and colour 0 makes pixels transparent again. There is no
  // clipping: the rectangle must lie inside the canvas, or the write lands in another row or past
  // the vector.
  Canvas& Fill(int left, int top, int w, int h, uint32_t color) {
    for (int y = top; y < top + h; ++y)
      for (int x = left; x < left + w; ++x) pixels[static_cast<size_t>(y) * width + x] = color;
    return *this;
  }
};

// The checks are EXPECTs because ASSERT needs a function that returns void. After a failed
// conversion the caller gets an empty animation and goes on, so frames must not be indexed
// unchecked.
DecodedAnimation Convert(const std::vector<uint8_t>& gif) {
  auto webp = ConvertGif(gif);
  EXPECT_TRUE(webp.ok()) << webp.error().text;
  if (!webp.ok()) return {};
  DecodedAnimation animation = DecodeWebPAnimation(*webp);
  EXPECT_TRUE(animation.ok);
  return animation;
}

// A missing frame gives an empty vector, so the comparison fails with a message instead of reading
// past the end of `frames`.
std::vector<uint32_t> Pixels(const DecodedAnimation& animation, size_t frame) {
  return frame < animation.frames.size() ? animation.frames[frame].pixels : std::vector<uint32_t>{};
}

std::vector<int> EndTimes(const DecodedAnimation& animation) {
  std::vector<int> times;
  for (const auto& frame : animation.frames) times.push_back(frame.end_ms);
  return times;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Three full-canvas frames of red, green and blue, each with the given graphic control delay.
std::vector<uint8_t> ThreeFrames(GifBuilder gif) {
  return gif.Fill(0, 0, 4, 4, 0).Fill(0, 0, 4, 4, 1).Fill(0, 0, 4, 4, 2).Trailer().bytes();
}

struct ErrorCase {
  const char* name;
  std::vector<uint8_t> gif;
  std::string error;
  std::string standard_error = "";
};

TEST(ConvertGifTest, FailuresGiveTheirErrorAndNoOutput) {
  const std::vector<uint8_t> one_frame = GifBuilder(4, 4, kPalette).Fill(0, 0, 4, 4, 1).bytes();
  std::vector<uint8_t> cut_image_data = one_frame;
  // The image data ends with one sub-block of four LZW bytes and a zero terminator. Dropping three
  // bytes takes the terminator and two of the four, so the sub-block's length byte promises more
  // than the stream holds.
  cut_image_data.resize(cut_image_data.size() - 3);
  // 3300 frames (alike, so cheap to encode) of the longest delay end past the largest timestamp the encoder
  // takes (about 24.8 days).
  GifBuilder long_frames(1, 1, kPalette);
  // Each delay is 65535 hundredths of a second, or 655350 ms, and 3300 of them make 2162655000 ms,
  // just above the 2147483647 that a signed 32-bit timestamp can hold.
  for (int i = 0; i < 3300; ++i) long_frames.Control(65535).Fill(0, 0, 1, 1, 0);
  const std::vector<uint8_t> netscape = Concat({0x21, 0xFF, 11}, Bytes("NETSCAPE2.0"));

  // In the zero canvas case the 0 x 0 screen makes the converter take the first image's size, here
  // 0 x 3, so the width is still not positive. The frames past the canvas miss by one: 2 + 3 = 5
  // columns and 3 + 2 = 5 rows on a 4 x 4 screen. The last case has a single image, which becomes
  // a still with no animation data to hold a loop count.
  const ErrorCase cases[] = {
      {"empty input", {}, "gif init error"},
      {"png bytes", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}, "gif init error"},
      {"signature only", Bytes("GIF89a"), "gif init error"},
      {"terminator only", GifBuilder(4, 4, kPalette).Trailer().bytes(), "WebPAnimEncoderAssemble error"},
      {"no terminator", one_frame, "DGifGetRecordType error"},
      {"unknown record", GifBuilder(4, 4, kPalette).Raw({0x00}).bytes(), "DGifGetRecordType error"},
      {"cut image descriptor", GifBuilder(4, 4, kPalette).Raw({0x2C, 0, 0}).bytes(),
       "DGifGetImageDesc error"},
      {"zero canvas", GifBuilder(0, 0, kPalette).Fill(0, 0, 0, 3, 0).Trailer().bytes(),
       "Invalid canvas dimension: width or height is not positive"},
      {"canvas above the pixel limit",
       GifBuilder(65535, 65535, kPalette).Fill(0, 0, 1, 1, 0).Trailer().bytes(),
       "gif: canvas 65535 x 65535 is larger than 100000000 pixels"},
      {"frame past the canvas", GifBuilder(4, 4, kPalette).Fill(2, 1, 3, 2, 0).Trailer().bytes(),
       "Error reading frame", "Sub-image 3x2 at position 2,1 is invalid!\n"},
      {"later frame past the canvas",
       GifBuilder(4, 4, kPalette).Fill(0, 0, 4, 4, 0).Fill(0, 3, 4, 2, 0).Trailer().bytes(),
       "Error reading frame", "Sub-image 4x2 at position 0,3 is invalid!\n"},
      {"index past the colour map",
       GifBuilder(4, 4, {{0, 0, 0}, {9, 9, 9}}).Fill(0, 0, 4, 4, 3).Trailer().bytes(), "Error reading frame"},
      {"cut image data", cut_image_data, "Error reading frame"},
      // An empty descriptor means the whole canvas, but giflib then refuses rows longer than its 0 pixels.
      {"empty image descriptor",
       Concat(GifBuilder(4, 4, kPalette).Fill(0, 0, 4, 4, 0).Raw({0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0}).bytes(),
              Concat(LzwImageData(std::vector<uint8_t>(16, 2), 2), {0x3B})),
       "Error reading frame"},
      {"cut extension", GifBuilder(4, 4, kPalette).Raw({0x21}).bytes(), "DGifGetExtension error"},
      {"cut extension sub-block", GifBuilder(4, 4, kPalette).Raw({0x21, 0xFE, 1, 'a', 5, 'b'}).bytes(),
       "DGifGetExtensionNext error"},
      {"loop extension without sub-block", GifBuilder(4, 4, kPalette).Raw(Concat(netscape, {0})).bytes(),
       "GIFReadLoopCount error"},
      {"loop sub-block with another id",
       GifBuilder(4, 4, kPalette).Raw(Concat(netscape, {3, 2, 3, 0, 0})).bytes(), "GIFReadLoopCount error"},
      {"loop sub-block too short", GifBuilder(4, 4, kPalette).Raw(Concat(netscape, {2, 1, 3, 0})).bytes(),
       "GIFReadLoopCount error"},
      {"timestamps past the encoder's range", long_frames.Trailer().bytes(), "Error while adding frame"},
      {"one image with a loop count",
       GifBuilder(4, 4, kPalette).Loop(3).Fill(0, 0, 4, 4, 1).Trailer().bytes(),
       "Could not fetch loop count"},
  };
  // Our assembler and libwebp's animation encoder fail alike.
  for (const bool parallel : {true, false}) {
    for (const ErrorCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (parallel ? " (parallel)" : " (WebPAnimEncoder)"));
      testing::internal::CaptureStderr();
      auto webp = ConvertGifTuned(c.gif, EncoderTuning{.parallel = parallel});
      // Fetched before the ASSERT below: a fatal failure returns from the test, and a capture left
      // running would swallow later messages and clash with the next one.
      const std::string standard_error = testing::internal::GetCapturedStderr();
      ASSERT_FALSE(webp.ok());
      EXPECT_EQ(webp.error().text, c.error);
      EXPECT_EQ(standard_error, c.standard_error);
    }
  }
}

TEST(ConvertGifTest, DurationsAreUsedExactlyAsRead) {
  // Delays 1 and 5 give 10 ms and 50 ms; a frame without graphic control lasts 0 ms.
  auto timed = Convert(GifBuilder(4, 4, kPalette)
                           .Control(1)
                           .Fill(0, 0, 4, 4, 0)
                           .Control(5)
                           .Fill(0, 0, 4, 4, 1)
                           .Control(1)
                           .Fill(0, 0, 4, 4, 2)
                           .Trailer()
                           .bytes());
  // End times add up: 10, then 10 + 50 = 60, then 60 + 10 = 70. A minimum delay, such as many
  // viewers apply to very short frames, would change the first value.
  EXPECT_EQ(EndTimes(timed), (std::vector<int>{10, 60, 70}));
  EXPECT_EQ(Pixels(timed, 0), Canvas(4, 4, kRed).pixels);
  EXPECT_EQ(Pixels(timed, 1), Canvas(4, 4, kGreen).pixels);
  EXPECT_EQ(Pixels(timed, 2), Canvas(4, 4, kBlue).pixels);

  auto untimed = Convert(ThreeFrames(GifBuilder(4, 4, kPalette)));
  EXPECT_EQ(untimed.frames.size(), 3u);
  for (const auto& frame : untimed.frames) EXPECT_EQ(frame.end_ms, 0);
}

TEST(ConvertGifTest, GraphicControlOfAnotherSizeChangesNothing) {
  // The pending 50 ms and transparent index 0 survive a block of size 5 that says otherwise.
  GifImage half{0, 0, 4, 4, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}};
  // Taken as a normal block, the raw bytes would say flags 0 and delay 1: the second frame would
  // end at 20 instead of 60 and its upper half would be red. With the pending values kept, index 0
  // is a hole there and the first frame's blue shows through.
  auto animation = Convert(GifBuilder(4, 4, kPalette)
                               .Control(1)
                               .Fill(0, 0, 4, 4, 2)
                               .Control(5, 0, 0)
                               .Raw({0x21, 0xF9, 5, 0, 1, 0, 0, 0, 0})
                               .Image(half)
                               .Control(1)
                               .Fill(0, 0, 4, 4, 1)
                               .Trailer()
                               .bytes());
  EXPECT_EQ(EndTimes(animation), (std::vector<int>{10, 60, 70}));
  EXPECT_EQ(Pixels(animation, 1), Canvas(4, 4, kBlue).Fill(0, 2, 4, 2, kGreen).pixels);
}

struct DisposalCase {
  int method;
  Canvas expected;
};

TEST(ConvertGifTest, DisposalOfAFrameShapesTheNext) {
  // Red canvas; a green square at (1,1) with the disposal under test; then a blue pixel at (0,0).
  const DisposalCase cases[] = {
      {0, Canvas(4, 4, kRed).Fill(1, 1, 2, 2, kGreen).Fill(0, 0, 1, 1, kBlue)},
      {1, Canvas(4, 4, kRed).Fill(1, 1, 2, 2, kGreen).Fill(0, 0, 1, 1, kBlue)},
      {2, Canvas(4, 4, kRed).Fill(1, 1, 2, 2, 0).Fill(0, 0, 1, 1, kBlue)},
      {3, Canvas(4, 4, kRed).Fill(0, 0, 1, 1, kBlue)},
      {5, Canvas(4, 4, kRed).Fill(1, 1, 2, 2, kGreen).Fill(0, 0, 1, 1, kBlue)},
  };
  for (const DisposalCase& c : cases) {
    SCOPED_TRACE(c.method);
    auto animation = Convert(GifBuilder(4, 4, kPalette)
                                 .Control(1)
                                 .Fill(0, 0, 4, 4, 0)
                                 .Control(1, c.method)
                                 .Fill(1, 1, 2, 2, 1)
                                 .Control(1)
                                 .Fill(0, 0, 1, 1, 2)
                                 .Trailer()
                                 .bytes());
    ASSERT_EQ(animation.frames.size(), 3u);
    // A disposal method acts only once its frame has been shown, so the second canvas is the same
    // in every case.
    EXPECT_EQ(Pixels(animation, 1), Canvas(4, 4, kRed).Fill(1, 1, 2, 2, kGreen).pixels);
    // Method 2 clears the square to transparent, even though the screen's background index 0 names
    // red; method 3 brings back the red that the square covered.
    EXPECT_EQ(Pixels(animation, 2), c.expected.pixels);
  }
}

TEST(ConvertGifTest, RestorePreviousGoesBackPastSeveralFrames) {
  // Two restore-previous frames in a row both return to the canvas of the first frame.
  auto animation = Convert(GifBuilder(4, 4, kPalette)
                               .Control(1)
                               .Fill(0, 0, 4, 4, 0)
                               .Control(1, 3)
                               .Fill(0, 0, 2, 2, 1)
                               .Control(1, 3)
                               .Fill(2, 2, 2, 2, 2)
                               .Control(1)
                               .Fill(3, 0, 1, 1, 3)
                               .Trailer()
                               .bytes());
  ASSERT_EQ(animation.frames.size(), 4u);
  // Frame 1 was itself to be undone, so going back by a single frame would leave its green square
  // in the top left corner here.
  EXPECT_EQ(Pixels(animation, 2), Canvas(4, 4, kRed).Fill(2, 2, 2, 2, kBlue).pixels);
  EXPECT_EQ(Pixels(animation, 3), Canvas(4, 4, kRed).Fill(3, 0, 1, 1, kWhite).pixels);
}

TEST(ConvertGifTest, TransparentIndexShowsTheCanvasBeneath) {
  // With index 3 as the hole, rows 0 and 1 keep the canvas beneath at both ends, row 2 is all
  // holes and row 3 is solid green. Row 2 lies over canvas that the first frame never painted, so
  // it stays transparent.
  GifImage holes{0, 0, 4, 4, {3, 1, 1, 3, 3, 2, 2, 3, 3, 3, 3, 3, 1, 1, 1, 1}};
  auto animation = Convert(GifBuilder(4, 4, kPalette)
                               .Control(1, 0, 2)
                               .Fill(0, 0, 4, 2, 0)
                               .Control(1, 0, 3)
                               .Image(holes)
                               .Trailer()
                               .bytes());
  ASSERT_EQ(animation.frames.size(), 2u);
  // The first frame's transparent index leaves its pixels transparent; outside its rectangle too.
  EXPECT_EQ(Pixels(animation, 0), Canvas(4, 4).Fill(0, 0, 4, 2, kRed).pixels);
  Canvas expected = Canvas(4, 4).Fill(0, 0, 4, 2, kRed).Fill(1, 0, 2, 1, kGreen).Fill(1, 1, 2, 1, kBlue);
  expected.Fill(0, 3, 4, 1, kGreen);
  EXPECT_EQ(Pixels(animation, 1), expected.pixels);
}

struct LoopCase {
  const char* name;
  std::vector<uint8_t> extensions;
  int loop_count;
};

TEST(ConvertGifTest, LoopCountComesFromTheLastLoopExtension) {
  auto loop = [](int count, const std::string& name = "NETSCAPE2.0") {
    return GifBuilder(1, 1).Loop(count, name).bytes();
  };
  // Thirteen bytes are the signature (6), width and height (2 + 2) and three single bytes. This
  // holds only because GifBuilder(1, 1) has no global colour map, whose entries would follow them.
  auto strip = [](std::vector<uint8_t> bytes) {  // drop the 13-byte header of the helper GIF
    return std::vector<uint8_t>(bytes.begin() + 13, bytes.end());
  };
  // 700 needs both bytes of the count (2 x 256 + 188), so a lost or swapped high byte would show.
  // The last case carries the same sub-block as `three` and differs only in the application name.
  const LoopCase cases[] = {
      {"absent", {}, 0},
      {"zero", strip(loop(0)), 0},
      {"three", strip(loop(3)), 3},
      {"ANIMEXTS1.0", strip(loop(3, "ANIMEXTS1.0")), 3},
      {"later one wins", Concat(strip(loop(3)), strip(loop(700))), 700},
      {"other application", strip(loop(3, "XMP DataXMP")), 0},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto animation = Convert(ThreeFrames(GifBuilder(4, 4, kPalette).Raw(c.extensions).Control(1)));
    EXPECT_TRUE(animation.animated);
    EXPECT_EQ(animation.loop_count, c.loop_count);
    EXPECT_EQ(animation.frames.size(), 3u);
  }
}

struct BackgroundCase {
  const char* name;
  std::vector<uint8_t> gif;
  uint32_t bgcolor;
  bool warning;
};

TEST(ConvertGifTest, BackgroundColourFromTheGlobalColourMap) {
  const std::string warning =
      "GIF decode warning: invalid background color index. Assuming white background.\n";
  // Two frames, so that the output is an animation, which keeps the background colour.
  auto two_frames = [](GifBuilder gif) {
    // Both images bring their own colour map, so their pixels stay valid in the case where the GIF
    // has no global map.
    return gif.Image(GifImage{0, 0, 2, 2, {0, 0, 0, 0}, kPalette})
        .Image(GifImage{0, 0, 1, 1, {3}, kPalette})
        .Trailer()
        .bytes();
  };
  // Background index 1 gives colour 0 when the transparent index is also 1, but stays green when
  // that index is 2. The Control block comes before the first image.
  const BackgroundCase cases[] = {
      {"map entry", two_frames(GifBuilder(4, 4, kPalette, 2)), kBlue, false},
      {"transparent index is the background", two_frames(GifBuilder(4, 4, kPalette, 1).Control(0, 0, 1)), 0,
       false},
      {"transparent index is another", two_frames(GifBuilder(4, 4, kPalette, 1).Control(0, 0, 2)), kGreen,
       false},
      {"index past the map", two_frames(GifBuilder(4, 4, kPalette, 4)), kWhite, true},
      {"no global map", two_frames(GifBuilder(4, 4, {}, 0)), kWhite, true},
  };
  for (const BackgroundCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    auto webp = ConvertGif(c.gif);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning ? warning : "");
    ASSERT_TRUE(webp.ok()) << webp.error().text;
    auto animation = DecodeWebPAnimation(*webp);
    ASSERT_TRUE(animation.animated);
    EXPECT_EQ(animation.bgcolor, c.bgcolor);
  }
}

TEST(ConvertGifTest, SingleImageGif) {
  auto animation = Convert(GifBuilder(3, 2, kPalette).Fill(0, 0, 3, 2, 2).Trailer().bytes());
  ASSERT_EQ(animation.frames.size(), 1u);
  EXPECT_EQ(animation.width, 3);
  EXPECT_EQ(animation.height, 2);
  EXPECT_EQ(Pixels(animation, 0), Canvas(3, 2, kBlue).pixels);
}

TEST(ConvertGifTest, InterlacedRowsLandInPlace) {
  // Ten rows with every row a different colour from its neighbours.
  GifImage image{0, 0, 3, 10};
  Canvas expected(3, 10);
  const uint32_t colors[] = {kRed, kGreen, kBlue, kWhite};
  for (int y = 0; y < 10; ++y) {
    const int index = (y * 3 + y / 4) % 4;
    for (int x = 0; x < 3; ++x) image.indices.push_back(static_cast<uint8_t>(index));
    expected.Fill(0, y, 3, 1, colors[index]);
  }
  // The builder writes the rows as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, while `indices` and the expected
  // canvas stay top row first. A converter that ignored the flag would show row 8's blue where row
  // 1 is white.
  image.interlace = true;
  auto animation = Convert(GifBuilder(3, 10, kPalette).Image(image).Trailer().bytes());
  EXPECT_EQ(Pixels(animation, 0), expected.pixels);
}

TEST(ConvertGifTest, ZeroScreenTakesTheFirstImage) {
  // The first image is placed at (0,0) whatever its descriptor says; a later one keeps its position.
  auto animation = Convert(GifBuilder(0, 0, kPalette)
                               .Control(1)
                               .Fill(5, 7, 40, 30, 1)
                               .Control(1)
                               .Fill(38, 28, 2, 2, 2)
                               .Trailer()
                               .bytes());
  // The size is the image's own 40 x 30, not 45 x 37 as it would be with the offset (5, 7) counted
  // in.
  EXPECT_EQ(animation.width, 40);
  EXPECT_EQ(animation.height, 30);
  EXPECT_EQ(Pixels(animation, 0), Canvas(40, 30, kGreen).pixels);
  // The second frame reaches exactly to the edge, 38 + 2 = 40 and 28 + 2 = 30, so a shift to the
  // right or down would push it off the canvas.
  EXPECT_EQ(Pixels(animation, 1), Canvas(40, 30, kGreen).Fill(38, 28, 2, 2, kBlue).pixels);
}

TEST(ConvertGifTest, LocalColourMapWinsAndOtherRecordsAreSkipped) {
  const std::vector<Rgb> local = {{1, 2, 3}, {200, 100, 50}};
  // Each skipped record must be complete up to its closing zero, or the reader would lose its
  // place before the image. The 13 zeros of the plain text record are its 12 data bytes and that
  // closing zero.
  auto bytes = GifBuilder(2, 2, kPalette)
                   .Raw({0x21, 0xFE, 3, 'h', 'i', '!', 0})                      // comment
                   .Raw(Concat({0x21, 0x01, 12}, std::vector<uint8_t>(13, 0)))  // plain text
                   .Raw(Concat(Concat({0x21, 0xFF, 11}, Bytes("XMP DataXMP")), {2, 'x', 'y', 0}))  // XMP
                   .Raw({0x21, 0x99, 0})  // unknown code without data
                   .Image(GifImage{0, 0, 2, 2, {0, 1, 1, 0}, local})
                   .Trailer()
                   .Raw({0xDE, 0xAD})  // after the terminator: never read
                   .bytes();
  auto animation = Convert(bytes);
  EXPECT_EQ(Pixels(animation, 0), (std::vector<uint32_t>{0xFF010203, 0xFFC86432, 0xFFC86432, 0xFF010203}));
}

TEST(ConvertGifTest, OutputIsByteIdenticalWithAndWithoutTheSpeedUps) {
  GifImage noise{0, 0, 16, 16};
  // The i / 16 term shifts each row by one index. Without it every row would be the same, because
  // a step of one row adds 16 x 7 = 112, a multiple of 4.
  for (int i = 0; i < 256; ++i) noise.indices.push_back(static_cast<uint8_t>((i * 7 + i / 16) % 4));
  const auto gif = GifBuilder(16, 16, kPalette)
                       .Loop(2)
                       .Control(2)
                       .Image(noise)
                       .Control(3, 2)
                       .Fill(3, 3, 5, 9, 1)
                       .Control(4, 0, 0)
                       .Fill(0, 0, 16, 16, 0)
                       .Trailer()
                       .bytes();
  auto tuned = ConvertGif(gif);
  auto plain = ConvertGifTuned(gif, EncoderTuning{.threads = false});
  ASSERT_TRUE(tuned.ok() && plain.ok());
  EXPECT_EQ(*tuned, *plain);
  // A second run with the same settings must give the same bytes too, which can catch output that
  // depends on thread timing.
  EXPECT_EQ(*ConvertGif(gif), *tuned);
  auto animation = DecodeWebPAnimation(*tuned);
  EXPECT_EQ(animation.loop_count, 2);
}

}  // namespace

namespace {

// The re-mux failures that a GIF cannot provoke through the encoder, on the loop-count step itself.
TEST(WriteLoopCountTest, MuxFailuresGiveTheirText) {
  auto animated = ConvertGif(ThreeFrames(GifBuilder(4, 4, kPalette).Control(1)));
  ASSERT_TRUE(animated.ok());
  const std::vector<uint8_t> garbage = {'R', 'I', 'F', 'F', 1, 2, 3};
  struct Case {
    const char* name;
    // A reference, so the table copies no stream; it may name only objects that outlive the loop,
    // as `garbage` and `*animated` do.
    const std::vector<uint8_t>& input;
    int loop_count;
    std::string error;
  } cases[] = {
      {"not a WebP", garbage, 3, "ERROR: Could not re-mux to add loop count/metadata."},
      {"count out of range", *animated, 1 << 16, "Could not update loop count, code:-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedWebPData data;
    const WebPData source{c.input.data(), c.input.size()};
    // Each case works on its own copy, because WriteLoopCount changes the data it is given and
    // `animated` is needed again after the loop.
    ASSERT_TRUE(WebPDataCopy(&source, data.get()));
    auto written = WriteLoopCount(*data, c.loop_count);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text, c.error);
  }
  OwnedWebPData data;
  const WebPData source{animated->data(), animated->size()};
  ASSERT_TRUE(WebPDataCopy(&source, data.get()));
  // 65535 is the largest count that WebP's 16-bit loop field holds, one below the failing case
  // above. The new count is then read from `data` itself, since the result is written back into
  // the argument.
  ASSERT_TRUE(WriteLoopCount(*data, 65535).ok());
  EXPECT_EQ(DecodeWebPAnimation({data->bytes, data->size}).loop_count, 65535);
}

}  // namespace
