// Decoding the fixtures of every format: the decoder chosen by signature, the storage kind it produced, and
// exact pixels through the working form; then broken files and the size cap.
#include "models/image/decode/decode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "models/picture/working_form.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Fixture(const std::string& name) {
  std::ifstream in(std::string(DECODE_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(DetectFormat, SignatureTable) {
  struct Case {
    Bytes data;
    std::string format;
  } cases[] = {
      {{0xFF, 0xD8}, "jpeg"},
      {{0xFF, 0xD9}, ""},
      {{0xFF}, ""},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}, "png"},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, ""},
      {Text("GIF87a"), "gif"},
      {Text("GIF89a...."), "gif"},
      {Text("GIF8xa"), "gif"},
      {Text("GIF89b"), ""},
      {{'B', 'M', 1, 2, 3, 4, 0, 0, 0, 0}, "bmp"},
      {{'B', 'M', 1, 2, 3, 4, 0, 0, 0, 1}, ""},
      {{'B', 'M', 1, 2, 3, 4, 0, 0, 0}, ""},
      {{'I', 'I', 0x2A, 0}, "tiff"},
      {{'M', 'M', 0, 0x2A}, "tiff"},
      {{'I', 'I', 0, 0x2A}, ""},
      {{'M', 'M', 0x2A, 0}, ""},
      {Text("RIFF\x01\x02\x03\x04WEBPVP8 "), "webp"},
      {Text("RIFF\x01\x02\x03\x04WEBPVP8L"), "webp"},
      {Text("RIFF\x01\x02\x03\x04WEBPVP8"), "webp"},
      {Text("RIFF\x01\x02\x03\x04WEBPVP9"), ""},
      {Text("RIFF\x01\x02\x03\x04WAVEfmt "), ""},
      {Text("<html>404</html>"), ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data.begin(), c.data.end()));
    EXPECT_EQ(DetectFormat(c.data), c.format);
    Decoded d = Decode(c.data);
    EXPECT_EQ(d.format, c.format);
    EXPECT_FALSE(d.picture);  // none of these is a whole picture
    ASSERT_TRUE(d.error);
    if (c.format.empty()) {
      EXPECT_EQ(d.error->text, "image: unknown format");
    } else {
      EXPECT_EQ(d.error->text.rfind(c.format + ": ", 0), 0u) << d.error->text;
    }
  }
}

struct Pixel {
  int x, y;
  Rgba8 rgba;
};

struct Expected {
  const char* file;
  const char* format;
  PictureKind kind;
  int width, height;
  std::vector<Pixel> pixels;
  ChromaSubsampling subsampling = ChromaSubsampling::k444;
};

constexpr Rgba8 kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

// JPEG planes are constant over 8 × 8 blocks: Y = 50 + 40 bx + 30 by (at most 255) per luma block,
// Cb = 90 + 60 bx + 20 by and Cr = 200 - 50 bx - 30 by per chroma block; the pixels below sit on both
// sides of a chroma block boundary, where upsampling by interpolation would blend.
const std::vector<Expected> kFiles = {
    {"ycbcr444.jpg",
     "jpeg",
     PictureKind::kYCbCr,
     32,
     16,
     {{7, 0, {151, 11, 0, 255}}, {8, 0, {121, 67, 129, 255}}, {31, 15, {49, 234, 255, 255}}}},
    {"ycbcr422.jpg",
     "jpeg",
     PictureKind::kYCbCr,
     32,
     16,
     {{15, 0, {191, 52, 23, 255}}, {16, 0, {161, 107, 169, 255}}, {31, 15, {189, 192, 255, 255}}},
     ChromaSubsampling::k422},
    {"ycbcr420.jpg",
     "jpeg",
     PictureKind::kYCbCr,
     36,
     20,
     {{15, 15, {221, 82, 53, 255}},
      {16, 0, {161, 107, 169, 255}},
      {15, 16, {209, 126, 118, 255}},
      {35, 19, {174, 255, 255, 255}}},
     ChromaSubsampling::k420},
    {"ycbcr420_progressive.jpg",
     "jpeg",
     PictureKind::kYCbCr,
     36,
     20,
     {{15, 15, {221, 82, 53, 255}}, {16, 0, {161, 107, 169, 255}}, {35, 19, {174, 255, 255, 255}}},
     ChromaSubsampling::k420},
    {"ycbcr440.jpg",
     "jpeg",
     PictureKind::kYCbCr,
     16,
     32,
     {{0, 15, {181, 41, 12, 255}}, {0, 16, {169, 86, 78, 255}}, {15, 31, {169, 171, 255, 255}}},
     ChromaSubsampling::k440},
    {"ycbcr411.jpg",
     "jpeg",
     PictureKind::kYCbCr,
     64,
     8,
     {{31, 0, {255, 132, 103, 255}}, {32, 0, {241, 187, 249, 255}}, {63, 7, {255, 232, 255, 255}}},
     ChromaSubsampling::k411},
    // Cb and Cr sampled differently: libjpeg replicates them to 4:4:4; flat (120, 100, 150).
    {"ycbcr_mixed.jpg",
     "jpeg",
     PictureKind::kYCbCr,
     16,
     16,
     {{0, 0, {151, 114, 70, 255}}, {15, 15, {151, 114, 70, 255}}}},
    {"grey.jpg",
     "jpeg",
     PictureKind::kGray8,
     16,
     16,
     {{0, 0, {50, 50, 50, 255}}, {8, 0, {90, 90, 90, 255}}, {15, 15, {120, 120, 120, 255}}}},
    // Adobe CMYK, stored inverted; inks (10, 200, 30, 40) left and (0, 0, 0, 255) right.
    {"cmyk.jpg", "jpeg", PictureKind::kCMYK, 16, 8, {{0, 0, {207, 46, 190, 255}}, {8, 7, {0, 0, 0, 255}}}},

    {"grey8.png", "png", PictureKind::kGray8, 4, 3, {{0, 0, {5, 5, 5, 255}}, {3, 2, {115, 115, 115, 255}}}},
    // 0x1234 * (x + 1) + y keeps its high byte.
    {"grey16.png",
     "png",
     PictureKind::kGray8,
     3,
     2,
     {{0, 0, {0x12, 0x12, 0x12, 255}}, {2, 1, {0x36, 0x36, 0x36, 255}}}},
    {"grey1.png",
     "png",
     PictureKind::kGray8,
     5,
     2,
     {{0, 0, {255, 255, 255, 255}}, {1, 0, {0, 0, 0, 255}}, {1, 1, {255, 255, 255, 255}}}},
    {"palette_trns.png",
     "png",
     PictureKind::kPalette,
     4,
     2,
     {{0, 0, kRed}, {1, 0, {0, 255, 0, 128}}, {1, 1, {0, 0, 255, 0}}, {3, 0, {9, 8, 7, 255}}}},
    {"rgb.png", "png", PictureKind::kRGBA8, 3, 2, {{0, 0, {0, 0, 200, 255}}, {2, 1, {100, 100, 200, 255}}}},
    {"rgb_trns.png",
     "png",
     PictureKind::kRGBA8,
     3,
     2,
     {{1, 0, {50, 0, 200, 0}}, {2, 1, {100, 100, 200, 255}}}},
    {"rgba.png",
     "png",
     PictureKind::kRGBA8,
     4,
     2,
     {{0, 0, {0, 0, 255, 0}}, {1, 1, {60, 60, 195, 85}}, {3, 1, {180, 60, 75, 255}}}},
    {"rgba16.png", "png", PictureKind::kRGBA8, 2, 2, {{1, 1, {0xAB, 0x12, 0x00, 0x80}}}},
    {"grey_alpha.png", "png", PictureKind::kRGBA8, 2, 2, {{1, 0, {100, 100, 100, 50}}}},

    // Palette 0 red, 1 green, 2 blue, 3 white; index (x + 2 y) % 4.
    {"single.gif",
     "gif",
     PictureKind::kPalette,
     5,
     4,
     {{0, 0, kRed}, {1, 0, kGreen}, {0, 1, kBlue}, {4, 3, kBlue}}},
    {"transparent.gif",
     "gif",
     PictureKind::kPalette,
     5,
     4,
     {{0, 0, kRed}, {1, 0, {0, 0, 0, 0}}, {3, 1, {0, 0, 0, 0}}}},
    // The first frame is 3 × 2 at (1, 1) of a 6 × 4 screen; the second frame is never read.
    {"animated.gif", "gif", PictureKind::kPalette, 3, 2, {{0, 0, kRed}, {1, 0, kGreen}, {2, 1, kRed}}},

    {"pal1.bmp",
     "bmp",
     PictureKind::kPalette,
     5,
     3,
     {{0, 0, {10, 20, 30, 255}}, {1, 0, {250, 240, 230, 255}}, {4, 2, {10, 20, 30, 255}}}},
    {"pal4.bmp", "bmp", PictureKind::kPalette, 5, 3, {{0, 0, {0, 255, 0, 255}}, {4, 2, {96, 159, 48, 255}}}},
    // The bottom-right index points past the 20-entry table.
    {"pal8.bmp", "bmp", PictureKind::kPalette, 5, 3, {{1, 1, {120, 50, 135, 255}}, {4, 2, {0, 0, 0, 255}}}},
    // (40 x + 10, 60 y + 20, 200 - 30 x), rows stored bottom-up or top-down.
    {"rgb24.bmp",
     "bmp",
     PictureKind::kRGBA8,
     5,
     3,
     {{0, 0, {10, 20, 200, 255}}, {4, 2, {170, 140, 80, 255}}}},
    {"rgb24_topdown.bmp",
     "bmp",
     PictureKind::kRGBA8,
     5,
     3,
     {{0, 0, {10, 20, 200, 255}}, {4, 2, {170, 140, 80, 255}}}},
    {"rgb32.bmp", "bmp", PictureKind::kRGBA8, 5, 3, {{4, 2, {170, 140, 80, 255}}}},
    {"rgba32_v5.bmp",
     "bmp",
     PictureKind::kRGBA8,
     5,
     3,
     {{0, 0, {10, 20, 200, 0}}, {4, 2, {170, 140, 80, 200}}}},
    // 5- and 6-bit fields scaled by rounding: 14 * 255 / 31 = 115.2, 20 * 255 / 63 = 80.95.
    {"rgb16_555.bmp",
     "bmp",
     PictureKind::kRGBA8,
     5,
     3,
     {{2, 1, {115, 82, 239, 255}}, {4, 2, {230, 165, 222, 255}}}},
    {"rgb16_565.bmp",
     "bmp",
     PictureKind::kRGBA8,
     5,
     3,
     {{2, 1, {115, 81, 239, 255}}, {4, 2, {230, 162, 222, 255}}}},

    {"rgb.tif", "tiff", PictureKind::kRGBA8, 5, 3, {{0, 0, {0, 0, 7, 255}}, {4, 2, {160, 160, 7, 255}}}},
    // Stored premultiplied: 60 * 255 / 120 = 127.5 -> 127.
    {"rgba_associated.tif",
     "tiff",
     PictureKind::kRGBA8Premultiplied,
     3,
     2,
     {{0, 0, {127, 63, 0, 120}}, {1, 1, {0, 0, 0, 0}}, {2, 1, {200, 100, 50, 255}}}},
    // Straight (200, 100, 50, 128), kept straight.
    {"rgba_unassociated.tif", "tiff", PictureKind::kRGBA8, 2, 2, {{1, 1, {200, 100, 50, 128}}}},
    {"grey8.tif", "tiff", PictureKind::kGray8, 4, 3, {{3, 2, {220, 220, 220, 255}}}},
    // Stored bottom-up: the last stored row, 8 * 20 .. 11 * 20, is the top one.
    {"grey8_bottomleft.tif",
     "tiff",
     PictureKind::kGray8,
     4,
     3,
     {{3, 0, {220, 220, 220, 255}}, {0, 2, {0, 0, 0, 255}}}},
    {"grey16.tif", "tiff", PictureKind::kGray16, 3, 2, {{2, 1, {0x66, 0x66, 0x66, 255}}}},

    {"lossless_alpha.webp",
     "webp",
     PictureKind::kRGBA8,
     6,
     4,
     {{0, 0, {0, 0, 90, 255}}, {5, 3, {150, 90, 90, 100}}}},
};

TEST(Decode, EachFormatToItsKindWithExactPixels) {
  for (const Expected& e : kFiles) {
    SCOPED_TRACE(e.file);
    Decoded d = Decode(Fixture(e.file));
    ASSERT_FALSE(d.error) << d.error->text;
    ASSERT_TRUE(d.picture);
    EXPECT_EQ(d.format, e.format);
    const Picture& p = *d.picture;
    EXPECT_EQ(p.kind(), e.kind);
    EXPECT_EQ(p.width(), e.width);
    EXPECT_EQ(p.height(), e.height);
    if (e.kind == PictureKind::kYCbCr) {
      EXPECT_EQ(p.subsampling(), e.subsampling);
    }
    for (const Pixel& px : e.pixels) EXPECT_EQ(ReadPixel(p, px.x, px.y), px.rgba) << px.x << "," << px.y;
  }
}

// A still request is planned from the header before the decode: the header must tell the size the decoder
// gives (else the plan is made again when the decoder tells it, and what was reserved was for another size).
TEST(ReadPictureHeader, TellsTheDecodedSizeOfEveryStill) {
  for (const Expected& e : kFiles) {
    if (std::string_view(e.format) == "gif") continue;  // an animation is never resized: its plan is the whole screen
    SCOPED_TRACE(e.file);
    const std::optional<PictureHeader> header = ReadPictureHeader(Fixture(e.file));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, e.width);
    EXPECT_EQ(header->height, e.height);
  }
}

// Every pixel of the interlaced files is where the pattern puts it.
TEST(Decode, InterlacedRowsLandInPlace) {
  Decoded png = Decode(Fixture("interlaced.png"));
  ASSERT_TRUE(png.picture) << png.error->text;
  ASSERT_EQ(png.picture->width(), 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      const Rgba8 want{static_cast<uint8_t>(25 * x), static_cast<uint8_t>(25 * y),
                       static_cast<uint8_t>(x * y), 255};
      ASSERT_EQ(ReadPixel(*png.picture, x, y), want) << x << "," << y;
    }

  Decoded gif = Decode(Fixture("interlaced.gif"));
  ASSERT_TRUE(gif.picture) << gif.error->text;
  ASSERT_EQ(gif.picture->height(), 10);
  const Rgba8 palette[] = {kRed, kGreen, kBlue, {255, 255, 255, 255}};
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 3; ++x)
      ASSERT_EQ(ReadPixel(*gif.picture, x, y), palette[(x + 2 * y) % 4]) << x << "," << y;
}

// Lossy files: the kind and size exactly, the colour within the codec's error.
TEST(Decode, LossyFilesComeClose) {
  struct Case {
    const char* file;
    PictureKind kind;
    Rgba8 colour;
  } cases[] = {{"lossy.webp", PictureKind::kRGBA8, {128, 128, 128, 255}},
               {"ycck.jpg", PictureKind::kCMYK, {207, 46, 190, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Decoded d = Decode(Fixture(c.file));
    ASSERT_TRUE(d.picture) << d.error->text;
    EXPECT_EQ(d.picture->kind(), c.kind);
    const Rgba8 got = ReadPixel(*d.picture, 0, 0);
    EXPECT_NEAR(got.r, c.colour.r, 3);
    EXPECT_NEAR(got.g, c.colour.g, 3);
    EXPECT_NEAR(got.b, c.colour.b, 3);
    EXPECT_EQ(got.a, c.colour.a);
  }
}

TEST(Decode, RefusedFilesKeepTheirFormat) {
  struct Case {
    const char* file;
    const char* format;
    const char* text;
  } cases[] = {
      {"animated.webp", "webp", "webp: animated WebP is not supported"},
      {"rle8.bmp", "bmp", "bmp: compression RLE8 is not supported"},
      {"outside_screen.gif", "gif", "gif: frame 3 x 4 at (2, 0) lies outside the screen of 4 x 4"},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(Fixture(c.file));
    EXPECT_FALSE(d.picture) << c.file;
    EXPECT_EQ(d.format, c.format);
    ASSERT_TRUE(d.error) << c.file;
    EXPECT_EQ(d.error->text, c.text);
  }
}

// Headers claiming 10001 × 10001 pixels fail before any pixel is allocated (the files hold no pixels,
// so a decoder that went on would fail differently).
TEST(Decode, PicturesAboveTheSizeCapFail) {
  for (const char* format : {"bmp", "png", "gif", "jpg", "tif", "webp"}) {
    SCOPED_TRACE(format);
    Decoded d = Decode(Fixture(std::string("cap.") + format));
    EXPECT_FALSE(d.picture);
    ASSERT_TRUE(d.error);
    const bool webp = std::string(format) == "webp";  // the largest lossless header is 16000 × 16000
    const std::string size = webp ? "16000 x 16000" : "10001 x 10001";
    EXPECT_NE(d.error->text.find("picture of " + size + " pixels is above the limit of 100000000 pixels"),
              std::string::npos)
        << d.error->text;
    EXPECT_EQ(d.error->text.rfind(d.format + ": ", 0), 0u);
  }
  EXPECT_FALSE(CheckPictureSize("x", 10000, 10000));
  EXPECT_TRUE(CheckPictureSize("x", 10000, 10001));
  EXPECT_TRUE(
      CheckPictureSize("x", uint64_t{1} << 40, uint64_t{1} << 40));  // no overflow into a small product
  EXPECT_TRUE(CheckPictureSize("x", 0, 5));
}

std::vector<std::string> AllFixtures() {
  std::vector<std::string> names;
  for (const Expected& e : kFiles) names.push_back(e.file);
  for (const char* extra : {"interlaced.png", "interlaced.gif", "lossy.webp", "ycck.jpg", "animated.webp"})
    names.push_back(extra);
  return names;
}

// Every prefix of every file: a clean result or a clean error naming the format; and cut in half, an error.
TEST(Decode, TruncatedFilesFailCleanly) {
  for (const std::string& name : AllFixtures()) {
    SCOPED_TRACE(name);
    const Bytes whole = Fixture(name);
    const std::string format = Decode(whole).format;
    for (size_t n = 0; n < whole.size(); ++n) {
      Decoded d = Decode(std::span(whole.data(), n));
      if (d.error) {
        ASSERT_FALSE(d.picture);
        ASSERT_FALSE(d.error->text.empty());
        if (!d.format.empty()) {
          ASSERT_EQ(d.format, format);
        }
      } else {
        ASSERT_TRUE(d.picture);
      }
    }
    Decoded half = Decode(std::span(whole.data(), whole.size() / 2));
    EXPECT_TRUE(half.error) << "decoded from half its bytes";
  }
}

// Cutting the very last byte is a truncation for the formats that end in a marker or a checksum.
TEST(Decode, MissingEndFails) {
  for (const char* name : {"ycbcr420.jpg", "ycbcr420_progressive.jpg", "rgba.png", "interlaced.png",
                           "lossless_alpha.webp", "lossy.webp"}) {
    Bytes data = Fixture(name);
    data.pop_back();
    Decoded d = Decode(data);
    EXPECT_TRUE(d.error) << name;
    EXPECT_FALSE(d.picture) << name;
  }
}

// Each byte of each file overwritten in turn: never a crash, a hang or a leak (run under the sanitizers),
// and a result is either a picture or an error.
TEST(Decode, CorruptBytesNeverCrash) {
  for (const std::string& name : AllFixtures()) {
    SCOPED_TRACE(name);
    const Bytes whole = Fixture(name);
    for (size_t i = 0; i < whole.size(); ++i) {
      for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(whole[i] ^ 0x55)}) {
        Bytes data = whole;
        data[i] = value;
        Decoded d = Decode(data);
        ASSERT_NE(d.picture.has_value(), d.error.has_value()) << i;
      }
    }
  }
}

// Damage in places that a lenient decoder could gloss over must fail.
TEST(Decode, CorruptStructuresFail) {
  struct Case {
    const char* file;
    size_t at;  // offset of the byte to change
    uint8_t value;
    const char* text;  // a part of the error
  } cases[] = {
      {"rgb.png", 16, 0x7F, "png: "},  // width in IHDR: its CRC no longer matches
      {"pal8.bmp", 14, 12, "bmp: unsupported header of 12 bytes"},
      {"pal8.bmp", 28, 2, "bmp: 2 bits per pixel are not supported"},
      {"rgb24.bmp", 10, 0xF0, "bmp: pixel data is truncated"},           // pixel offset past the end
      {"rgb16_565.bmp", 54, 0x0F, "bmp: invalid bit fields"},            // red mask 0xF80F is not one run
      {"grey.jpg", 93, 12, "jpeg: Unsupported JPEG data precision 12"},  // SOF precision
  };
  for (const Case& c : cases) {
    Bytes data = Fixture(c.file);
    ASSERT_LT(c.at, data.size());
    data[c.at] = c.value;
    Decoded d = Decode(data);
    ASSERT_TRUE(d.error) << c.file << " @" << c.at;
    EXPECT_NE(d.error->text.find(c.text), std::string::npos) << d.error->text;
  }
}

}  // namespace
