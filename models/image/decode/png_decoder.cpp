// PNG through libpng, read from memory. Palette files stay palette (tRNS gives the entries' alpha), grey
// stays grey, 16-bit samples keep their high byte, everything else becomes straight RGBA8. Errors come back
// through longjmp; the frame that calls setjmp holds no object with a destructor.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "models/image/decode/format_decoders.h"
#include "models/picture/picture_limits.h"

namespace {

struct PngReader {
  std::span<const uint8_t> data;
  size_t pos = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string message;
  std::optional<Error> error;
  std::optional<Picture> picture;
  std::vector<Rgba8> entries;

  explicit PngReader(std::span<const uint8_t> d) : data(d) {}
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void OnError(png_structp png, png_const_charp text) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  r->message = text ? text : "unknown error";
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (length > r->data.size() - r->pos) png_error(png, "file is truncated");
  std::memcpy(out, r->data.data() + r->pos, length);
  r->pos += length;
}

// Sets the transforms for the file's colour type and returns the kind of picture they produce.
PictureKind SetTransforms(PngReader& r, int color_type, int bit_depth) {
  png_structp png = r.png;
  png_infop info = r.info;
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (bit_depth == 16) png_set_strip_16(png);
  switch (color_type) {
    case PNG_COLOR_TYPE_PALETTE:
      if (bit_depth < 8) png_set_packing(png);
      return PictureKind::kPalette;
    case PNG_COLOR_TYPE_GRAY:
      if (bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      if (!has_trns) return PictureKind::kGray8;
      png_set_tRNS_to_alpha(png);
      png_set_gray_to_rgb(png);
      return PictureKind::kRGBA8;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      png_set_gray_to_rgb(png);
      return PictureKind::kRGBA8;
    case PNG_COLOR_TYPE_RGB:
      if (has_trns) {
        png_set_tRNS_to_alpha(png);
      } else {
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
      }
      return PictureKind::kRGBA8;
    default:
      return PictureKind::kRGBA8;
  }
}

void ReadPalette(PngReader& r) {
  png_colorp colours = nullptr;
  int count = 0;
  if (!png_get_PLTE(r.png, r.info, &colours, &count)) png_error(r.png, "palette image without a palette");
  png_bytep alpha = nullptr;
  int alpha_count = 0;
  if (png_get_valid(r.png, r.info, PNG_INFO_tRNS)) png_get_tRNS(r.png, r.info, &alpha, &alpha_count, nullptr);
  r.entries.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const uint8_t a = alpha && i < alpha_count ? alpha[i] : 255;
    r.entries[i] = {colours[i].red, colours[i].green, colours[i].blue, a};
  }
}

bool ReadPng(PngReader& r, BandSink* sink) {
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, OnError, OnWarning);
  if (!r.png) {
    r.message = "cannot create a reader";
    return false;
  }
  r.info = png_create_info_struct(r.png);
  if (!r.info) {
    r.message = "cannot create a reader";
    return false;
  }
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r, ReadBytes);
  // Our own cap decides; libpng's default would refuse wide pictures below it.
  png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
  png_read_info(r.png, r.info);
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  png_get_IHDR(r.png, r.info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
  r.error = CheckPictureSize("png", width, height);
  if (r.error) return false;

  const PictureKind kind = SetTransforms(r, color_type, bit_depth);
  const int passes = png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  // Interlaced passes combine into the rows read so far: such a picture is read whole, as one band.
  const uint64_t wanted = sink ? sink->Begin(w, h, kind) : 0;
  const uint64_t row_bytes = static_cast<uint64_t>(w) * ChannelsOf(kind);
  const int band_rows =
      wanted == 0 || passes > 1 ? h : static_cast<int>(std::clamp<uint64_t>(wanted / row_bytes, 1, height));
  if (kind == PictureKind::kPalette) {
    ReadPalette(r);
    r.picture.emplace(Picture::Paletted(w, band_rows, r.entries));
  } else {
    r.picture.emplace(Picture::Interleaved(kind, w, band_rows));
  }
  Picture& p = *r.picture;
  if (png_get_rowbytes(r.png, r.info) != p.stride()) png_error(r.png, "unexpected row size");
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < h; ++y) {
      png_read_row(r.png, p.row(y % band_rows), nullptr);
      if (sink && pass == passes - 1 && ((y + 1) % band_rows == 0 || y + 1 == h)) {
        const int first = y / band_rows * band_rows;
        sink->Take(p, first, y + 1 - first);
      }
    }
  }
  // Reads up to IEND, so that a file cut short after its image data fails too.
  png_read_end(r.png, nullptr);
  return true;
}

}  // namespace

Result<Picture> DecodePng(std::span<const uint8_t> data) {
  PngReader reader(data);
  if (!ReadPng(reader, nullptr)) {
    if (reader.error) return *reader.error;
    return Error{"png: " + reader.message};
  }
  return std::move(*reader.picture);
}

std::optional<Error> DecodePngInBands(std::span<const uint8_t> data, BandSink& sink) {
  PngReader reader(data);
  if (ReadPng(reader, &sink)) return {};
  if (reader.error) return *reader.error;
  return Error{"png: " + reader.message};
}
