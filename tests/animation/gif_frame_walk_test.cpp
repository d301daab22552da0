// The walk of a GIF's blocks: what it counts on well-formed and malformed inputs, and that it counts the
// frames the conversion reads.
#include "models/animation/gif_frame_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "models/animation/encoder_tuning.h"
#include "models/animation/parallel_assembler.h"
#include "tests/animation/gif_builder.h"
#include "tests/animation/gif_corpus.h"
#include "tests/animation/webp_frames.h"

namespace {

// Four colours, so the images below use indices 0 to 3 and the hand-written image data starts with
// code size 2.
const std::vector<Rgb> kPalette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t from_end) {
  // `from_end` must not exceed the size, as the unsigned subtraction would wrap to a huge length.
  bytes.resize(bytes.size() - from_end);
  return bytes;
}

// Bytes of one image record (descriptor and data) of the given rectangle, without the GIF's header.
std::vector<uint8_t> ImageRecord(int left, int top, int width, int height) {
  // A builder with the same arguments writes the same header first, so the length of this one is
  // where the image record starts in the other.
  const std::vector<uint8_t> header = GifBuilder(4, 4, kPalette).bytes();
  std::vector<uint8_t> gif = GifBuilder(4, 4, kPalette).Fill(left, top, width, height, 1).bytes();
  return {gif.begin() + static_cast<long>(header.size()), gif.end()};
}

// A malformed GIF that still opens has an expected canvas too; `frames` is then the count reached
// before the walk stops, which can be 0.
struct Expected {
  int canvas_width, canvas_height;
  uint64_t frames;
};

struct WalkCase {
  const char* name;
  std::vector<uint8_t> gif;
  std::optional<Expected> walk;  // none: giflib does not open it
};

std::vector<WalkCase> Cases() {
  // Left without a trailer so that the malformed cases can append to it or cut it; both frames
  // still count when the input simply ends.
  const std::vector<uint8_t> two = GifBuilder(4, 4, kPalette).Fill(0, 0, 4, 4, 0).Fill(1, 1, 2, 2, 1).bytes();
  GifBuilder thousands(2, 3, kPalette);
  // The offsets cycle through 0..1 and 0..2, so each 1x1 image stays inside the 2x3 screen and all
  // 5000 count.
  for (int i = 0; i < 5000; ++i) thousands.Control(2).Fill(i % 2, i % 3, 1, 1, static_cast<uint8_t>(i % 4));
  GifImage interlaced{0, 0, 3, 9, std::vector<uint8_t>(27, 2)};
  interlaced.interlace = true;
  // An image counts once its descriptor and code size byte are there and its rectangle is not
  // empty and lies inside the canvas: cutting 3 bytes off `two` still gives 2, but a second record
  // cut after its first three bytes gives 1. A rectangle at left 2 of width 3 ends at 5 on a
  // canvas 4 wide, so it is refused, and a good image after a refused one is not counted either.
  // On a zero screen the first image's 40x30 becomes the canvas, and the 2x2 image at (38, 28)
  // just fits.
  return {
      {"one frame", GifBuilder(4, 4, kPalette).Fill(0, 0, 4, 4, 1).Trailer().bytes(), Expected{4, 4, 1}},
      {"extensions of every kind between the frames",
       GifBuilder(4, 4, kPalette)
           .Loop(0)
           .Raw({0x21, 0xFE, 3, 'h', 'i', '!', 0})                      // comment
           .Raw(Concat({0x21, 0x01, 12}, std::vector<uint8_t>(13, 0)))  // plain text
           .Control(5, 2, 3)
           .Fill(0, 0, 4, 4, 1)
           .Raw({0x21, 0x99, 0})  // unknown code without data
           .Raw({0x21, 0xFE, 0})  // a comment of no sub-block
           .Control(5)
           .Fill(2, 2, 2, 2, 0)
           .Trailer()
           .bytes(),
       Expected{4, 4, 2}},
      {"interlaced", GifBuilder(3, 9, kPalette).Image(interlaced).Trailer().bytes(), Expected{3, 9, 1}},
      {"zero screen takes the first image",
       GifBuilder(0, 0, kPalette).Fill(5, 7, 40, 30, 1).Fill(38, 28, 2, 2, 2).Trailer().bytes(),
       Expected{40, 30, 2}},
      {"bytes after the trailer are not read", Concat(Concat(two, {0x3B}), ImageRecord(0, 0, 4, 4)),
       Expected{4, 4, 2}},
      {"thousands of frames", thousands.Trailer().bytes(), Expected{2, 3, 5000}},
      {"trailer only", GifBuilder(4, 4, kPalette).Trailer().bytes(), Expected{4, 4, 0}},
      // Malformed: the frames up to where the conversion stops reading.
      {"empty input", {}, std::nullopt},
      {"signature only", {'G', 'I', 'F', '8', '9', 'a'}, std::nullopt},
      {"png bytes", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}, std::nullopt},
      {"no trailer", two, Expected{4, 4, 2}},
      {"cut in the second image's data", Cut(two, 3), Expected{4, 4, 2}},
      {"cut in the second image's descriptor", Concat(Cut(two, ImageRecord(1, 1, 2, 2).size()), {0x2C, 1, 0}),
       Expected{4, 4, 1}},
      {"cut after an image's code size byte",
       Concat(GifBuilder(4, 4, kPalette).bytes(), Cut(ImageRecord(0, 0, 4, 4), 3)), Expected{4, 4, 1}},
      {"image data of no sub-block, then a frame",
       Concat(Concat(GifBuilder(4, 4, kPalette).bytes(), {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0, 2, 0}),
              ImageRecord(0, 0, 4, 4)),
       Expected{4, 4, 2}},
      {"unknown record", Concat(Concat(two, {0x00}), ImageRecord(0, 0, 4, 4)), Expected{4, 4, 2}},
      {"cut extension", Concat(two, {0x21}), Expected{4, 4, 2}},
      {"cut extension sub-block", Concat(two, {0x21, 0xFE, 1, 'a', 5, 'b'}), Expected{4, 4, 2}},
      {"extension sub-block claiming more than is left", Concat(two, {0x21, 0xFE, 255, 'a'}),
       Expected{4, 4, 2}},
      {"frame past the canvas", GifBuilder(4, 4, kPalette).Fill(2, 1, 3, 2, 0).Trailer().bytes(),
       Expected{4, 4, 0}},
      {"later frame past the canvas, then one inside",
       Concat(GifBuilder(4, 4, kPalette).Fill(0, 0, 4, 4, 0).Fill(0, 3, 4, 2, 0).bytes(),
              ImageRecord(0, 0, 4, 4)),
       Expected{4, 4, 1}},
      {"empty image descriptor",
       Concat(GifBuilder(4, 4, kPalette).Fill(0, 0, 4, 4, 0).Raw({0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0}).bytes(),
              Concat(LzwImageData(std::vector<uint8_t>(16, 2), 2), {0x3B})),
       Expected{4, 4, 1}},
      {"zero screen and an empty first image",
       GifBuilder(0, 0, kPalette).Fill(0, 0, 0, 3, 0).Trailer().bytes(), Expected{0, 3, 0}},
      {"canvas above the pixel limit",
       GifBuilder(65535, 65535, kPalette).Fill(0, 0, 1, 1, 0).Trailer().bytes(), Expected{65535, 65535, 0}},
  };
}

TEST(GifFrameWalkTest, CountsTheFramesUpToWhereTheConversionStops) {
  for (const WalkCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::optional<GifFrameWalk> walk = WalkGifFrames(c.gif);
    // Fatal on a mismatch, because the comparisons below read both optionals after checking only
    // the walk's.
    ASSERT_EQ(walk.has_value(), c.walk.has_value());
    if (!walk) continue;
    EXPECT_EQ(walk->canvas_width, c.walk->canvas_width);
    EXPECT_EQ(walk->canvas_height, c.walk->canvas_height);
    EXPECT_EQ(walk->frames, c.walk->frames);
  }
}

TEST(GifFrameWalkTest, StopsOnceItHasCountedEnough) {
  GifBuilder gif(2, 2, kPalette);
  for (int i = 0; i < 100; ++i) gif.Fill(0, 0, 2, 2, static_cast<uint8_t>(i % 4));
  const std::vector<uint8_t> bytes = gif.Trailer().bytes();
  // The limits lie below, at and above the 100 frames: 17 stops the walk at 17, 101 gives 100, and
  // 0 must still return a walk, with no frames counted.
  for (const uint64_t enough : {uint64_t{0}, uint64_t{1}, uint64_t{17}, uint64_t{100}, uint64_t{101}}) {
    EXPECT_EQ(WalkGifFrames(bytes, enough)->frames, std::min<uint64_t>(enough, 100));
  }
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  // FUZZ_CORPUS_DIR has to be a string literal, as it is joined to the subdirectory at compile
  // time; a missing directory makes the iterator throw, which fails the test.
  for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR "/convert_gif")) {
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

// Wherever the conversion succeeds, the walk saw its canvas and every image it read.
TEST(GifFrameWalkTest, AgreesWithTheConversion) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  // The returned vectors live until their loops end, so the bytes can be moved out of them instead
  // of copied.
  for (CorpusGif& gif : MakeGifCorpus()) inputs.emplace_back(gif.name, std::move(gif.bytes));
  for (std::vector<uint8_t>& seed : FuzzSeeds()) inputs.emplace_back("fuzz seed", std::move(seed));
  for (WalkCase& c : Cases()) inputs.emplace_back(c.name, std::move(c.gif));
  int converted = 0;
  for (const auto& [name, gif] : inputs) {
    SCOPED_TRACE(name);
    AssemblyFigures figures;
    testing::internal::CaptureStderr();  // the sub-images the conversion refuses, one line each
    // The cast types the null as a pool, since the third argument can also be a GifWork.
    const auto webp = ConvertGifTuned(gif, {}, static_cast<ComputePool*>(nullptr), &figures);
    // Ends the capture before the `continue` below, as gtest allows one stderr capture at a time
    // and the next input starts another.
    testing::internal::GetCapturedStderr();
    // Failed conversions have nothing to compare with; the counts for malformed input are fixed by
    // the table in Cases.
    if (!webp.ok()) continue;
    ++converted;
    const DecodedAnimation animation = DecodeWebPAnimation(*webp);
    const std::optional<GifFrameWalk> walk = WalkGifFrames(gif);
    ASSERT_TRUE(walk.has_value());
    // Compared with the images read, not with the frames of the WebP, because the encoder drops
    // identical frames and can add blank ones for long delays.
    EXPECT_EQ(walk->frames, figures.images);
    // The corpus has a GIF with a 0x0 screen whose first image is 15x11, so this also checks that
    // both sides settle on the same canvas there.
    EXPECT_EQ(walk->canvas_width, animation.width);
    EXPECT_EQ(walk->canvas_height, animation.height);
  }
  // MakeGifCorpus alone supplies 11 GIFs, enough to pass this bound.
  EXPECT_GT(converted, 10);  // the comparison was made on the corpus, not skipped
}

}  // namespace
