// TIFF files of every kind the decoder keeps, written by libtiff here: the picture has the file's own kind,
// and each pixel read into the working form is what the working-form rules give for the stored samples.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "models/image/decode/decode.h"
#include "models/picture/working_form.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Describes one test file; WriteTiff turns it into tags and the helpers use it to lay out samples.
// The defaults give plain little-endian RGB, 8 bits, in strips, so a test sets only what it
// varies. At 37 by 23 with 5 rows a strip there are 5 strips, the last holding 3 rows; 16-pixel
// tiles make a 3 by 2 grid whose right and bottom tiles run past the picture.
struct TiffShape {
  int width = 37, height = 23;  // odd sizes: partial strips and tiles, and padded rows of small palettes
  uint16_t photometric = PHOTOMETRIC_RGB;
  int samples = 3;
  int bits = 8;
  // Its length goes into the file as the ExtraSamples count, so it has to agree with `samples`:
  // RGB with 4 samples has one entry here, with 5 samples two. Left empty, no sample is treated as
  // alpha.
  std::vector<uint16_t> extra;  // ExtraSamples types
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t compression = COMPRESSION_NONE;
  // 0 means the tag is not written at all.
  uint16_t predictor = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  int rows_per_strip = 5;
  int tile = 0;  // tile side (a multiple of 16), 0 for strips
  bool big_endian = false;
};

// Samples of pixel i: a spread of values, the first pixel fully transparent and the second opaque where
// there is alpha; premultiplied colour never above its alpha.
uint32_t Sample(const TiffShape& s, int i, int sample, bool premultiplied) {
  // Largest sample value at this depth: 1 for 1 bit, 255 for 8, 65535 for 16.
  const uint32_t max = (1u << s.bits) - 1;
  // Index of the alpha sample, straight after the colour samples: 3 for RGB, 1 for grey. It is -1
  // when there are no samples beyond colour or no extra types are declared, as for a palette, and
  // then no `sample` matches it.
  const int alpha_sample = s.samples > (s.photometric == PHOTOMETRIC_RGB ? 3 : 1) && !s.extra.empty()
                               ? (s.photometric == PHOTOMETRIC_RGB ? 3 : 1)
                               : -1;
  // The arithmetic is unsigned and wraps, so results are repeatable; `>>` binds before `&`. At 8
  // bits, pixel 1 of an RGB file gets 243, 47 and 108, so swapped channels show up as wrong
  // values.
  auto spread = [&](int k) { return (static_cast<uint32_t>(i) * 2654435761u + k * 40503u) >> 7 & max; };
  const uint32_t alpha = i == 0 ? 0 : i == 1 ? max : spread(alpha_sample);
  if (sample == alpha_sample) return alpha;
  const uint32_t v = spread(sample);
  // The remainder keeps colour within 0..alpha: alpha 0 forces colour 0, and full alpha leaves v
  // unchanged. At 16 bits alpha + 1 can reach 65536, which still fits in 32 bits.
  return premultiplied && alpha_sample >= 0 ? v % (alpha + 1) : v;
}

// The stored samples, pixel by pixel, contiguous.
std::vector<uint32_t> Samples(const TiffShape& s, bool premultiplied) {
  // One uint32_t per sample whatever the file's depth or planar layout, so sample k of pixel (x,
  // y) is at (y * width + x) * samples + k. Pack and the pixel checks both index it that way.
  std::vector<uint32_t> out;
  for (int i = 0; i < s.width * s.height; ++i)
    for (int k = 0; k < s.samples; ++k) out.push_back(Sample(s, i, k, premultiplied));
  return out;
}

// Packs samples (all, or those of one plane) of rows [y0, y0 + rows) and columns [x0, x0 + columns) into
// rows of `row_pixels` pixels, as the file stores them.
Bytes Pack(const TiffShape& s, const std::vector<uint32_t>& samples, int plane, int x0, int y0, int columns,
           int rows, int row_pixels) {
  // A negative `plane` means all samples interleaved; otherwise just that one sample of each pixel
  // is stored.
  const int per_pixel = plane < 0 ? s.samples : 1;
  // Rows start on a byte boundary, so the bit count is rounded up: 37 pixels of 2 bits are 74
  // bits, stored in 10 bytes.
  const size_t row_bytes = (static_cast<size_t>(row_pixels) * per_pixel * s.bits + 7) / 8;
  // Zero filling matters twice: low-depth samples are OR-ed into their bytes, and the part of a
  // tile outside the picture stays zero.
  Bytes out(row_bytes * rows, 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int x = x0 + c, y = y0 + r;
      // Edge tiles are asked for at full size, so positions beyond the picture have no sample to
      // read and must be skipped.
      if (x >= s.width || y >= s.height) continue;
      for (int k = 0; k < per_pixel; ++k) {
        const uint32_t v =
            samples[(static_cast<size_t>(y) * s.width + x) * s.samples + (plane < 0 ? k : plane)];
        // Bit offset of the sample within its row. Below 8 bits the first pixel takes the highest
        // bits: at 2 bits, pixel 5 starts at bit 10, so it lands in byte 1 shifted left by 8 - 2 -
        // 2 = 4.
        const size_t bit = static_cast<size_t>(c * per_pixel + k) * s.bits;
        uint8_t* at = out.data() + r * row_bytes + bit / 8;
        if (s.bits == 16) {
          const uint16_t v16 = static_cast<uint16_t>(v);
          std::memcpy(at, &v16, 2);  // native order; libtiff swaps for a big-endian file
        } else if (s.bits == 8) {
          *at = static_cast<uint8_t>(v);
        } else {
          *at |= static_cast<uint8_t>(v << (8 - s.bits - bit % 8));
        }
      }
    }
  }
  return out;
}

// Writes the samples through libtiff to a temporary file, then reads the whole file back into
// memory, since Decode takes bytes. An empty `colormap` leaves the tag out; otherwise it holds
// equal thirds of red, green and blue.
Bytes WriteTiff(const TiffShape& s, const std::vector<uint32_t>& samples,
                const std::vector<uint16_t>& colormap) {
  char path[] = "/tmp/tiff_test-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  // The mode letter after `w` fixes the file's byte order whatever the host's: `b` is big-endian,
  // `l` little-endian. The TIFF handle takes over the descriptor, and TIFFClose closes it.
  TIFF* tif = TIFFFdOpen(fd, path, s.big_endian ? "wb" : "wl");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  // Predictor is a tag of the codec, known to libtiff only once the compression is set, so it has
  // to follow TIFFTAG_COMPRESSION.
  if (s.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
  // libtiff checks the count against the samples per pixel, so that tag has to be set first.
  if (!s.extra.empty())
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(s.extra.size()), s.extra.data());
  if (!colormap.empty()) {
    const size_t n = colormap.size() / 3;
    // libtiff takes three separate arrays and works out their length, 1 << bits, from
    // BitsPerSample, which must therefore be set already.
    TIFFSetField(tif, TIFFTAG_COLORMAP, colormap.data(), colormap.data() + n, colormap.data() + 2 * n);
  }
  // With separate planes every sample has its own full set of strips or tiles; contiguous data
  // counts as one plane.
  const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.samples : 1;
  if (s.tile) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < s.height; y += s.tile)
        for (int x = 0; x < s.width; x += s.tile) {
          // Tiles are always full size, also at the edges, so rows are `s.tile` pixels long rather
          // than the picture's width. The buffer is made afresh for each tile, so libtiff may swap
          // or difference it in place.
          Bytes tile = Pack(s, samples, planes > 1 ? plane : -1, x, y, s.tile, s.tile, s.tile);
          EXPECT_GT(TIFFWriteTile(tif, tile.data(), x, y, 0, static_cast<uint16_t>(plane)), 0);
        }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip);
    const int strips = (s.height + s.rows_per_strip - 1) / s.rows_per_strip;
    for (int plane = 0; plane < planes; ++plane)
      for (int k = 0; k < strips; ++k) {
        // The last strip is cut to the rows that remain: with height 23 and 5 rows a strip, strip
        // 4 starts at row 20 and has 3 rows. Unlike tiles, strips are not padded.
        const int y = k * s.rows_per_strip, rows = std::min(s.rows_per_strip, s.height - y);
        Bytes strip = Pack(s, samples, planes > 1 ? plane : -1, 0, y, s.width, rows, s.width);
        // Strips are numbered through plane after plane: with 5 strips a plane, strip 2 of plane 1
        // is number 7.
        EXPECT_GE(
            TIFFWriteEncodedStrip(tif, plane * strips + k, strip.data(), static_cast<tmsize_t>(strip.size())),
            0);
      }
  }
  // Closing writes out the directory, so the file is complete only after this and can't be read
  // back earlier.
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(path);
  return bytes;
}

// Reduces a 16-bit sample to its top byte without rounding, 0xABCD to 0xAB; 8-bit samples pass
// unchanged.
uint8_t High(uint32_t v, int bits) { return static_cast<uint8_t>(bits == 16 ? v >> 8 : v); }

// The working-form rules, written from the stored samples of one pixel.
Rgba8 Expected(const TiffShape& s, const uint32_t* px, PictureKind kind,
               const std::vector<uint16_t>& colormap) {
  const int b = s.bits;
  const bool grey = s.photometric == PHOTOMETRIC_MINISBLACK;
  if (kind == PictureKind::kPalette) {
    // The colour map is three runs of n entries, so an index picks entries px, n + px and 2n + px.
    // In the 1-bit case index 1 reads 40803, 56273 and 6207, whose top bytes give 159, 219, 24.
    const size_t n = colormap.size() / 3;
    return {static_cast<uint8_t>(colormap[px[0]] >> 8), static_cast<uint8_t>(colormap[n + px[0]] >> 8),
            static_cast<uint8_t>(colormap[2 * n + px[0]] >> 8), 255};
  }
  // For grey files px[1], if present, is alpha and not green, so the single grey value serves as
  // all three colours.
  const uint32_t r = px[0], g = grey ? px[0] : px[1], bl = grey ? px[0] : px[2];
  switch (kind) {
    case PictureKind::kGray8:
    case PictureKind::kGray16:
      return {High(r, b), High(r, b), High(r, b), 255};
    case PictureKind::kRGBA8:
    case PictureKind::kRGBA16: {
      // Only the first extra sample can become alpha; a further one is ignored. Without alpha the
      // pixel is opaque.
      const bool alpha = s.samples > (grey ? 1 : 3) && !s.extra.empty();
      return {High(r, b), High(g, b), High(bl, b), alpha ? High(px[grey ? 1 : 3], b) : uint8_t{255}};
    }
    case PictureKind::kRGBA8Premultiplied: {
      // Colour is divided by alpha and rounded down: colour 50 with alpha 100 gives 50 * 255 / 100
      // = 127. Alpha 0 is handled first because it can't be a divisor. Colour never exceeds alpha
      // in these samples, so the quotient fits in a byte.
      const uint32_t a = px[grey ? 1 : 3];
      if (a == 0) return {0, 0, 0, 0};
      if (a == 255) return {uint8_t(r), uint8_t(g), uint8_t(bl), 255};
      return {uint8_t(r * 255 / a), uint8_t(g * 255 / a), uint8_t(bl * 255 / a), uint8_t(a)};
    }
    case PictureKind::kRGBA16Premultiplied: {
      const uint32_t a = px[grey ? 1 : 3];
      // Both shortcuts look at alpha's top byte, the one that is kept: anything below 256 reads as
      // fully transparent, and from 65280 up as opaque with the colour left undivided.
      if (a >> 8 == 0) return {0, 0, 0, 0};
      if (a >> 8 == 255) return {High(r, 16), High(g, 16), High(bl, 16), 255};
      // The division is done at 16 bits and reduced afterwards: colour 16384 with alpha 32768
      // gives 32767, then 127. The largest product, 65535 * 65535, still fits in 32 unsigned bits.
      return {uint8_t(r * 65535 / a >> 8), uint8_t(g * 65535 / a >> 8), uint8_t(bl * 65535 / a >> 8),
              uint8_t(a >> 8)};
    }
    default:
      // Reached if a case is added for a kind without a rule above; it fails the test instead of
      // comparing against a made-up pixel.
      ADD_FAILURE() << "no rule for this kind in the test";
      return {};
  }
}

// For each case, the same sample array feeds both the written file and Expected, so the decoder is
// checked against the stored values and not against another decoder.
TEST(DecodeTiff, EachKindKeepsItsSamplesAndReadsByTheWorkingFormRules) {
  using K = PictureKind;
  constexpr uint16_t kUnassociated = EXTRASAMPLE_UNASSALPHA, kAssociated = EXTRASAMPLE_ASSOCALPHA;
  struct Case {
    const char* name;
    TiffShape shape;
    PictureKind kind;
  };
  auto shape = [](uint16_t photometric, int samples, int bits, std::vector<uint16_t> extra = {}) {
    TiffShape s;
    s.photometric = photometric;
    s.samples = samples;
    s.bits = bits;
    s.extra = std::move(extra);
    return s;
  };
  // Takes the shape by value, so the shared base shapes stay as they are and each case changes its
  // own copy.
  auto with = [](TiffShape s, auto change) {
    change(s);
    return s;
  };
  const TiffShape grey8 = shape(PHOTOMETRIC_MINISBLACK, 1, 8), grey16 = shape(PHOTOMETRIC_MINISBLACK, 1, 16);
  const TiffShape rgb8 = shape(PHOTOMETRIC_RGB, 3, 8), rgb16 = shape(PHOTOMETRIC_RGB, 3, 16);
  const TiffShape straight8 = shape(PHOTOMETRIC_RGB, 4, 8, {kUnassociated});
  const TiffShape straight16 = shape(PHOTOMETRIC_RGB, 4, 16, {kUnassociated});
  const TiffShape premultiplied8 = shape(PHOTOMETRIC_RGB, 4, 8, {kAssociated});
  const TiffShape premultiplied16 = shape(PHOTOMETRIC_RGB, 4, 16, {kAssociated});
  // Alpha makes even grey files an RGBA kind, and the extra sample's type picks straight or
  // premultiplied. Compression, byte order, strips, tiles and planes are varied across these and
  // must not affect the kind.
  const Case cases[] = {
      {"grey 8, deflate", with(grey8, [](TiffShape& s) { s.compression = COMPRESSION_ADOBE_DEFLATE; }),
       K::kGray8},
      {"grey 16", grey16, K::kGray16},
      {"grey 16, big-endian", with(grey16, [](TiffShape& s) { s.big_endian = true; }), K::kGray16},
      {"RGB 8, LZW", with(rgb8, [](TiffShape& s) { s.compression = COMPRESSION_LZW; }), K::kRGBA8},
      {"RGB 16", rgb16, K::kRGBA16},
      {"RGB 16, big-endian, one strip",
       with(rgb16, [](TiffShape& s) { s.big_endian = true, s.rows_per_strip = s.height; }), K::kRGBA16},
      {"RGB 8, separate planes", with(rgb8, [](TiffShape& s) { s.planar = PLANARCONFIG_SEPARATE; }),
       K::kRGBA8},
      {"RGB 16, tiles in separate planes",
       with(rgb16, [](TiffShape& s) { s.planar = PLANARCONFIG_SEPARATE, s.tile = 16; }), K::kRGBA16},
      {"unassociated alpha 8", straight8, K::kRGBA8},
      {"unassociated alpha 16, LZW with predictor",
       with(straight16,
            [](TiffShape& s) { s.compression = COMPRESSION_LZW, s.predictor = PREDICTOR_HORIZONTAL; }),
       K::kRGBA16},
      {"unassociated alpha 8, tiles", with(straight8, [](TiffShape& s) { s.tile = 16; }), K::kRGBA8},
      {"associated alpha 8", premultiplied8, K::kRGBA8Premultiplied},
      {"associated alpha 8, one strip",
       with(premultiplied8, [](TiffShape& s) { s.rows_per_strip = s.height; }), K::kRGBA8Premultiplied},
      {"associated alpha 16", premultiplied16, K::kRGBA16Premultiplied},
      {"associated alpha 16, separate planes",
       with(premultiplied16, [](TiffShape& s) { s.planar = PLANARCONFIG_SEPARATE; }),
       K::kRGBA16Premultiplied},
      {"alpha and one more extra sample",
       shape(PHOTOMETRIC_RGB, 5, 8, {kUnassociated, EXTRASAMPLE_UNSPECIFIED}), K::kRGBA8},
      {"grey with unassociated alpha", shape(PHOTOMETRIC_MINISBLACK, 2, 8, {kUnassociated}), K::kRGBA8},
      {"grey with associated alpha 16", shape(PHOTOMETRIC_MINISBLACK, 2, 16, {kAssociated}),
       K::kRGBA16Premultiplied},
      {"palette 8", shape(PHOTOMETRIC_PALETTE, 1, 8), K::kPalette},
      {"palette 4, tiles", with(shape(PHOTOMETRIC_PALETTE, 1, 4), [](TiffShape& s) { s.tile = 16; }),
       K::kPalette},
      {"palette 2", shape(PHOTOMETRIC_PALETTE, 1, 2), K::kPalette},
      {"palette 1", shape(PHOTOMETRIC_PALETTE, 1, 1), K::kPalette},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TiffShape& s = c.shape;
    // Associated alpha requires colour no greater than alpha, so the samples have to be generated
    // to suit the expected kind.
    const bool premultiplied = c.kind == K::kRGBA8Premultiplied || c.kind == K::kRGBA16Premultiplied;
    const std::vector<uint32_t> samples = Samples(s, premultiplied);
    std::vector<uint16_t> colormap;  // 16-bit entries, red then green then blue
    if (s.photometric == PHOTOMETRIC_PALETTE) {
      const int n = 1 << s.bits;
      // The values wrap to 16 bits, giving spread-out entries that use both bytes; entry 0 is 300,
      // which reads as 1 after the shift.
      for (int k = 0; k < 3 * n; ++k) colormap.push_back(static_cast<uint16_t>(k * 40503u + 300));
    }
    Decoded d = Decode(WriteTiff(s, samples, colormap));
    // An ASSERT ends the whole test, so later cases don't run; the kind and size checks below also
    // have to hold before pixels are read by coordinates.
    ASSERT_TRUE(d.picture) << d.error->text;
    EXPECT_EQ(d.format, "tiff");
    ASSERT_EQ(d.picture->kind(), c.kind);
    ASSERT_EQ(d.picture->width(), s.width);
    ASSERT_EQ(d.picture->height(), s.height);
    int wrong = 0;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const uint32_t* px = samples.data() + (static_cast<size_t>(y) * s.width + x) * s.samples;
        const Rgba8 want = Expected(s, px, c.kind, colormap), got = ReadPixel(*d.picture, x, y);
        // Mismatches are all counted but just the first three of a case are reported, so a wholly
        // wrong picture doesn't flood the log. The unary plus prints the bytes as numbers rather
        // than characters.
        if (got != want && ++wrong <= 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << ": got " << +got.r << " " << +got.g << " " << +got.b
                        << " " << +got.a << ", want " << +want.r << " " << +want.g << " " << +want.b << " "
                        << +want.a;
        }
      }
  }
}

// Orientation: the picture is turned upright by the same flips as libtiff's own RGBA reader makes.
TEST(DecodeTiff, OrientationMatchesLibtiffsReader) {
  // Runs through the orientation values 1 to 8. The raster and the comparison keep the stored
  // width and height for all of them, so 5 to 8 are checked as flips without exchanging the axes.
  for (uint16_t orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT; ++orientation) {
    SCOPED_TRACE(orientation);
    TiffShape s;
    s.orientation = orientation;
    const Bytes file = WriteTiff(s, Samples(s, false), {});
    Decoded d = Decode(file);
    ASSERT_TRUE(d.picture) << d.error->text;

    char path[] = "/tmp/tiff_test-XXXXXX";
    const int fd = ::mkstemp(path);
    // Writing leaves the offset at the end of the file, so it is rewound before libtiff reads the
    // header through the same descriptor.
    ASSERT_EQ(::write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    ::lseek(fd, 0, SEEK_SET);
    TIFF* tif = TIFFFdOpen(fd, path, "r");
    ASSERT_NE(tif, nullptr);
    std::vector<uint32_t> raster(static_cast<size_t>(s.width) * s.height);
    // Asking for a top-left origin puts the top row first in the raster, matching ReadPixel's y;
    // libtiff's default would be bottom-left. The final 1 makes it stop at the first error.
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, s.width, s.height, raster.data(), ORIENTATION_TOPLEFT, 1));
    TIFFClose(tif);
    ::unlink(path);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        // Each raster entry packs four bytes with red lowest, hence the TIFFGet macros.
        const uint32_t v = raster[static_cast<size_t>(y) * s.width + x];
        const Rgba8 want{static_cast<uint8_t>(TIFFGetR(v)), static_cast<uint8_t>(TIFFGetG(v)),
                         static_cast<uint8_t>(TIFFGetB(v)), static_cast<uint8_t>(TIFFGetA(v))};
        ASSERT_EQ(ReadPixel(*d.picture, x, y), want) << x << "," << y;
      }
  }
}

// What the decoder does not keep goes through libtiff's RGBA reader; broken strips and absurd tiles fail.
TEST(DecodeTiff, OtherKindsGoThroughLibtiffsReaderAndBrokenFilesFail) {
  TiffShape white_is_zero;
  white_is_zero.photometric = PHOTOMETRIC_MINISWHITE;
  white_is_zero.samples = 1;
  white_is_zero.bits = 1;
  const std::vector<uint32_t> bits = Samples(white_is_zero, false);
  Decoded d = Decode(WriteTiff(white_is_zero, bits, {}));
  ASSERT_TRUE(d.picture) << d.error->text;
  // libtiff's RGBA raster has colour multiplied by alpha, so the fallback picture is of the
  // premultiplied kind even for an opaque bilevel file.
  EXPECT_EQ(d.picture->kind(), PictureKind::kRGBA8Premultiplied);
  for (int x = 0; x < white_is_zero.width; ++x) {
    // In this photometric 0 is white, so a set bit must come out black. There is one sample a
    // pixel, so bits[x] is row 0.
    const uint8_t v = bits[x] ? 0 : 255;
    EXPECT_EQ(ReadPixel(*d.picture, x, 0), (Rgba8{v, v, v, 255})) << x;
  }

  TiffShape rgb;
  rgb.compression = COMPRESSION_ADOBE_DEFLATE;
  // Garbling starts at byte 8, past the header, and stops halfway, before the directory. The file
  // still opens and describes its picture, and the failure comes from inflating the strips.
  Bytes file = WriteTiff(rgb, Samples(rgb, false), {});
  // The strips come first in libtiff's files, the directory last: garble the strips' data.
  for (size_t i = 8; i < file.size() / 2; ++i) file[i] = static_cast<uint8_t>(i * 7);
  Decoded broken = Decode(file);
  EXPECT_FALSE(broken.picture);
  ASSERT_TRUE(broken.error);
  // rfind with position 0 tests for a prefix: the rest of the message may vary.
  EXPECT_EQ(broken.error->text.rfind("tiff: ", 0), 0u) << broken.error->text;

  // A small picture claiming one huge tile fails before the tile's buffer is allocated.
  TiffShape tiled;
  tiled.width = tiled.height = 16;
  tiled.tile = 16;
  Bytes huge = WriteTiff(tiled, Samples(tiled, false), {});
  // Bytes 4 to 7 of the header hold the directory's offset. The file is written little-endian and
  // copied straight into integers, which relies on a little-endian host.
  uint32_t directory = 0;
  std::memcpy(&directory, huge.data() + 4, 4);
  uint16_t entries = 0;
  std::memcpy(&entries, huge.data() + directory, 2);
  for (uint16_t i = 0; i < entries; ++i) {
    // The directory is a 2-byte entry count followed by 12-byte entries: tag at 0, type at 2,
    // value count at 4, and the value itself at 8 when it fits in 4 bytes.
    uint8_t* entry = huge.data() + directory + 2 + 12 * i;
    uint16_t tag = 0;
    std::memcpy(&tag, entry, 2);
    if (tag == TIFFTAG_TILEWIDTH || tag == TIFFTAG_TILELENGTH) {
      std::memset(entry + 8, 0, 4);
      // Byte 1 of a little-endian value set to 0x40 is 0x4000. A tile of 16384 by 16384 RGB pixels
      // would need 805306368 bytes for a picture of 16 by 16.
      entry[9] = 0x40;  // 16384, as a SHORT or a LONG
    }
  }
  Decoded refused = Decode(huge);
  EXPECT_FALSE(refused.picture);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->text, "tiff: tiles larger than the picture");

  // A small file claiming 65535 samples a pixel fails before any strip buffer is sized by them.
  TiffShape grey;
  grey.photometric = PHOTOMETRIC_MINISBLACK;
  grey.samples = 1;
  Bytes many = WriteTiff(grey, Samples(grey, false), {});
  std::memcpy(&directory, many.data() + 4, 4);
  std::memcpy(&entries, many.data() + directory, 2);
  for (uint16_t i = 0; i < entries; ++i) {
    uint8_t* entry = many.data() + directory + 2 + 12 * i;
    uint16_t tag = 0;
    std::memcpy(&tag, entry, 2);
    // The value is a SHORT, so these two bytes make it 65535, while the strips still hold one
    // sample a pixel.
    if (tag == TIFFTAG_SAMPLESPERPIXEL) entry[8] = entry[9] = 0xff;
  }
  Decoded samples = Decode(many);
  EXPECT_FALSE(samples.picture);
  ASSERT_TRUE(samples.error);
  EXPECT_EQ(samples.error->text, "tiff: 65535 samples per pixel");
}

}  // namespace
