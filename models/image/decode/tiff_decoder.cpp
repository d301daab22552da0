// TIFF through libtiff, read from memory (the data is "mapped", so libtiff reads strips in place). Only the
// first directory is read. The picture keeps the file's own storage kind, read strip by strip or tile by tile
// (TIFFReadEncodedStrip/Tile, samples contiguous or in separate planes):
//   - 8- and 16-bit grey (black is zero) as grey;
//   - 8- and 16-bit RGB as opaque RGBA of the same depth;
//   - RGB or grey with alpha: unassociated alpha as straight RGBA, associated as premultiplied RGBA;
//   - palette of 1, 2, 4 or 8 bits as palette.
// An Orientation other than top-left is undone by the same flips as libtiff's RGBA reader makes. Everything
// else goes through that RGBA reader, whose output is premultiplied RGBA8: YCbCr, CMYK and the other
// photometric interpretations (white-is-zero grey included), depths other than 8 and 16 bits outside
// palettes, signed or floating-point samples, 16-bit palettes and palettes with extra samples.
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/image/decode/format_decoders.h"
#include "models/picture/picture_limits.h"

static_assert(std::endian::native == std::endian::little, "the RGBA raster is read as R, G, B, A bytes");

namespace {

// libtiff's own cap on one internal allocation (strip buffers and the like).
constexpr tmsize_t kMaxTiffAllocation = tmsize_t{1} << 30;
// More samples a pixel than any layout we read has (RGBA and a few extra samples).
constexpr uint16_t kMaxTiffSamples = 16;

struct TiffInput {
  std::span<const uint8_t> data;
  uint64_t pos = 0;
  std::string error;  // the first error libtiff reported
};

TiffInput& InputOf(thandle_t h) { return *static_cast<TiffInput*>(h); }

tmsize_t ReadBytes(thandle_t h, void* out, tmsize_t size) {
  TiffInput& in = InputOf(h);
  if (size <= 0 || in.pos >= in.data.size()) return 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), in.data.size() - in.pos);
  std::memcpy(out, in.data.data() + in.pos, n);
  in.pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteBytes(thandle_t, void*, tmsize_t) { return 0; }

toff_t Seek(thandle_t h, toff_t offset, int whence) {
  TiffInput& in = InputOf(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = in.pos;
  if (whence == SEEK_END) base = in.data.size();
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  in.pos = base + offset;
  return in.pos;
}

int Close(thandle_t) { return 0; }
toff_t Size(thandle_t h) { return InputOf(h).data.size(); }

int Map(thandle_t h, void** base, toff_t* size) {
  TiffInput& in = InputOf(h);
  // libtiff only reads a mapping opened for reading.
  *base = const_cast<uint8_t*>(in.data.data());
  *size = in.data.size();
  return 1;
}
void Unmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto& in = *static_cast<TiffInput*>(user);
  if (in.error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    in.error = module && *module ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

Error TiffError(const TiffInput& in, const char* what) {
  return Error{std::string("tiff: ") + (in.error.empty() ? what : in.error)};
}

template <class T>
T Field(TIFF* tif, ttag_t tag, T fallback) {
  T value = fallback;
  TIFFGetFieldDefaulted(tif, tag, &value);
  return value;
}

// A tile larger than this (in pixels) is refused unless the picture itself is as large: a small file must not
// make us allocate a buffer far beyond its picture.
constexpr uint64_t kMaxTilePixelsBeyondPicture = uint64_t{1} << 22;

// A picture channel that no file sample fills: it takes the largest value (opaque alpha).
constexpr int kOpaque = -1;

// How the file's samples become the picture's.
struct Layout {
  PictureKind kind = PictureKind::kGray8;
  int bits = 8;                         // per sample in the file: 8 or 16; 1, 2, 4 or 8 in a palette
  int samples = 1;                      // per pixel in the file
  bool separate = false;                // one plane per sample (PLANARCONFIG_SEPARATE)
  std::array<int, 4> from{0, 0, 0, 0};  // per picture channel: the file sample it takes, or kOpaque
};

// The layout for the kinds we keep, or none for what goes through libtiff's RGBA reader.
std::optional<Layout> OwnLayout(TIFF* tif) {
  if (Field<uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) != SAMPLEFORMAT_UINT) return std::nullopt;
  const uint16_t photometric = Field<uint16_t>(tif, TIFFTAG_PHOTOMETRIC, 0xffff);
  Layout l;
  l.bits = Field<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1);
  l.samples = Field<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  l.separate = Field<uint16_t>(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == PLANARCONFIG_SEPARATE;
  uint16_t extra = 0;
  uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);

  if (photometric == PHOTOMETRIC_PALETTE) {
    if (l.samples != 1 || (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8)) return std::nullopt;
    l.kind = PictureKind::kPalette;
    return l;
  }
  if (l.bits != 8 && l.bits != 16) return std::nullopt;
  const int colours = photometric == PHOTOMETRIC_MINISBLACK ? 1 : photometric == PHOTOMETRIC_RGB ? 3 : 0;
  if (colours == 0 || l.samples < colours) return std::nullopt;

  // The alpha sample as libtiff's RGBA reader takes it: the first extra sample when it is marked as alpha;
  // an unmarked one counts as associated alpha when there are more than three samples, and so does the
  // fourth sample of RGB without an ExtraSamples tag.
  std::optional<bool> associated;
  if (extra > 0 && extra_types) {
    if (extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA) {
      associated = extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
    } else if (l.samples > 3) {
      associated = true;
    }
  } else if (extra == 0 && colours == 3 && l.samples == 4) {
    associated = true;
  }
  if (associated && l.samples < colours + 1) return std::nullopt;

  const bool wide = l.bits == 16;
  if (!associated && colours == 1) {
    l.kind = wide ? PictureKind::kGray16 : PictureKind::kGray8;
  } else if (!associated) {
    l.kind = wide ? PictureKind::kRGBA16 : PictureKind::kRGBA8;
    l.from = {0, 1, 2, kOpaque};
  } else {
    if (*associated) {
      l.kind = wide ? PictureKind::kRGBA16Premultiplied : PictureKind::kRGBA8Premultiplied;
    } else {
      l.kind = wide ? PictureKind::kRGBA16 : PictureKind::kRGBA8;
    }
    l.from = colours == 1 ? std::array<int, 4>{0, 0, 0, 1} : std::array<int, 4>{0, 1, 2, 3};
  }
  return l;
}

// Whether the file's samples are the picture's, byte for byte.
bool SamplesAreStored(const Layout& l) {
  if (l.bits < 8 || l.separate || l.samples != ChannelsOf(l.kind)) return false;
  for (int c = 0; c < l.samples; ++c) {
    if (l.from[c] != c) return false;
  }
  return true;
}

// Bytes of one row of `pixels` pixels in one plane (in all samples when they are contiguous).
uint64_t RowBytes(const Layout& l, uint32_t pixels) {
  const uint64_t per_pixel = l.separate ? 1 : static_cast<uint64_t>(l.samples);
  return (uint64_t{pixels} * per_pixel * static_cast<uint64_t>(l.bits) + 7) / 8;
}

uint64_t PixelBytes(const Picture& p) {
  return static_cast<uint64_t>(ChannelsOf(p.kind())) * (IsSixteenBit(p.kind()) ? 2 : 1);
}

uint8_t* PixelAt(Picture& p, int x, int y) {
  uint8_t* row = IsSixteenBit(p.kind()) ? reinterpret_cast<uint8_t*>(p.row16(y)) : p.row(y);
  return row + static_cast<size_t>(x) * PixelBytes(p);
}

// Writes `count` pixels from the file's samples at `in` to `out`. In contiguous samples a pixel's samples
// are all read before it is written, so `out` may trail `in` in the same memory. For one separate plane,
// only the channels that take that sample are written (and the opaque ones with the first plane).
template <class T>
void PutSamples(const Layout& l, const uint8_t* in, int plane, uint8_t* out, size_t count) {
  const int channels = ChannelsOf(l.kind);
  constexpr T kMax = std::numeric_limits<T>::max();
  auto load = [](const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  if (plane < 0 && l.samples == 3 && l.from == std::array<int, 4>{0, 1, 2, kOpaque}) {
    // Plain RGB, the usual file: its own loop, several times faster than the general one.
    for (size_t i = 0; i < count; ++i, in += 3 * sizeof(T), out += 4 * sizeof(T)) {
      const T pixel[4] = {load(in), load(in + sizeof(T)), load(in + 2 * sizeof(T)), kMax};
      std::memcpy(out, pixel, sizeof pixel);
    }
    return;
  }
  if (plane < 0) {
    for (size_t i = 0; i < count; ++i) {
      T pixel[4];
      for (int c = 0; c < channels; ++c)
        pixel[c] = l.from[c] == kOpaque ? kMax : load(in + l.from[c] * sizeof(T));
      std::memcpy(out, pixel, channels * sizeof(T));
      in += l.samples * sizeof(T);
      out += channels * sizeof(T);
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const T v = load(in + i * sizeof(T));
    for (int c = 0; c < channels; ++c) {
      if (l.from[c] == plane) std::memcpy(out + c * sizeof(T), &v, sizeof v);
      if (l.from[c] == kOpaque && plane == 0) std::memcpy(out + c * sizeof(T), &kMax, sizeof kMax);
    }
    out += channels * sizeof(T);
  }
}

// One row segment of the file (it starts on a byte) into row y of the picture from column x.
void PutRow(const Layout& l, const uint8_t* in, int plane, Picture& p, int y, int x, int count) {
  uint8_t* out = PixelAt(p, x, y);
  if (l.bits < 8) {
    const int per_byte = 8 / l.bits;
    const int mask = (1 << l.bits) - 1;
    for (int i = 0; i < count; ++i) {
      const int shift = 8 - l.bits * (i % per_byte + 1);
      out[i] = static_cast<uint8_t>((in[i / per_byte] >> shift) & mask);
    }
  } else if (l.bits == 16) {
    PutSamples<uint16_t>(l, in, plane, out, static_cast<size_t>(count));
  } else {
    PutSamples<uint8_t>(l, in, plane, out, static_cast<size_t>(count));
  }
}

Result<void> ReadStrips(TIFF* tif, const TiffInput& in, const Layout& l, Picture& p) {
  const uint32_t width = static_cast<uint32_t>(p.width()), height = static_cast<uint32_t>(p.height());
  const uint32_t rows_per_strip = std::min(Field<uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, height), height);
  if (rows_per_strip == 0) return Error{"tiff: no rows per strip"};
  const uint32_t strips = (height - 1) / rows_per_strip + 1;  // in each plane
  const int planes = l.separate ? l.samples : 1;
  if (TIFFNumberOfStrips(tif) < static_cast<uint64_t>(strips) * planes) {
    return Error{"tiff: strips are missing"};
  }
  const uint64_t row_bytes = RowBytes(l, width);
  const bool stored = SamplesAreStored(l);
  // Contiguous samples no wider than the picture's are decoded into the end of the strip's own rows and
  // spread forward from there; other layouts go through a buffer of one strip.
  const bool in_place = !l.separate && l.bits >= 8 && row_bytes <= width * PixelBytes(p);
  std::vector<uint8_t> buffer;
  for (int plane = 0; plane < planes; ++plane) {
    for (uint32_t s = 0; s < strips; ++s) {
      const uint32_t y0 = s * rows_per_strip;
      const uint32_t rows = std::min(rows_per_strip, height - y0);
      const uint64_t bytes = rows * row_bytes;
      // (In separate planes libtiff's strip is one plane's.)
      if (static_cast<uint64_t>(TIFFVStripSize64(tif, rows)) != bytes) {
        return Error{"tiff: unexpected strip size"};
      }
      uint8_t* region = PixelAt(p, 0, static_cast<int>(y0));
      const uint64_t region_bytes = uint64_t{rows} * width * PixelBytes(p);
      uint8_t* target = region;
      if (!stored) {
        if (in_place) {
          target = region + (region_bytes - bytes);
        } else {
          buffer.resize(bytes);
          target = buffer.data();
        }
      }
      const uint32_t strip = static_cast<uint32_t>(plane) * strips + s;
      if (TIFFReadEncodedStrip(tif, strip, target, static_cast<tmsize_t>(bytes)) !=
          static_cast<tmsize_t>(bytes)) {
        return TiffError(in, "cannot read a strip");
      }
      if (stored) continue;
      if (in_place) {
        PutRow(l, target, -1, p, static_cast<int>(y0), 0, static_cast<int>(rows * width));
        continue;
      }
      for (uint32_t r = 0; r < rows; ++r) {
        PutRow(l, target + r * row_bytes, l.separate ? plane : -1, p, static_cast<int>(y0 + r), 0,
               static_cast<int>(width));
      }
    }
  }
  return {};
}

Result<void> ReadTiles(TIFF* tif, const TiffInput& in, const Layout& l, Picture& p) {
  const uint32_t width = static_cast<uint32_t>(p.width()), height = static_cast<uint32_t>(p.height());
  const uint32_t tile_width = Field<uint32_t>(tif, TIFFTAG_TILEWIDTH, 0);
  const uint32_t tile_height = Field<uint32_t>(tif, TIFFTAG_TILELENGTH, 0);
  if (tile_width == 0 || tile_height == 0) return Error{"tiff: no tile size"};
  if (uint64_t{tile_width} * tile_height > std::max(uint64_t{width} * height, kMaxTilePixelsBeyondPicture)) {
    return Error{"tiff: tiles larger than the picture"};
  }
  const uint64_t row_bytes = RowBytes(l, tile_width);
  const uint64_t bytes = row_bytes * tile_height;
  if (static_cast<uint64_t>(TIFFTileSize64(tif)) != bytes) return Error{"tiff: unexpected tile size"};
  std::vector<uint8_t> buffer(bytes);
  const int planes = l.separate ? l.samples : 1;
  for (int plane = 0; plane < planes; ++plane) {
    for (uint32_t y0 = 0; y0 < height; y0 += tile_height) {
      for (uint32_t x0 = 0; x0 < width; x0 += tile_width) {
        const uint32_t tile = TIFFComputeTile(tif, x0, y0, 0, static_cast<uint16_t>(plane));
        if (TIFFReadEncodedTile(tif, tile, buffer.data(), static_cast<tmsize_t>(bytes)) !=
            static_cast<tmsize_t>(bytes)) {
          return TiffError(in, "cannot read a tile");
        }
        const uint32_t rows = std::min(tile_height, height - y0), columns = std::min(tile_width, width - x0);
        for (uint32_t r = 0; r < rows; ++r) {
          PutRow(l, buffer.data() + r * row_bytes, l.separate ? plane : -1, p, static_cast<int>(y0 + r),
                 static_cast<int>(x0), static_cast<int>(columns));
        }
      }
    }
  }
  return {};
}

// The palette's entries. Its 16-bit values keep their high byte; a table whose values all lie below 256 was
// written with 8-bit values, which libtiff's reader takes as they are too.
Result<std::vector<Rgba8>> Colormap(TIFF* tif, int bits) {
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
    return Error{"tiff: palette picture without a colour map"};
  }
  const size_t n = size_t{1} << bits;
  bool eight_bit = true;
  for (size_t i = 0; i < n && eight_bit; ++i) eight_bit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
  const int shift = eight_bit ? 0 : 8;
  std::vector<Rgba8> entries(n);
  for (size_t i = 0; i < n; ++i) {
    entries[i] = {static_cast<uint8_t>(red[i] >> shift), static_cast<uint8_t>(green[i] >> shift),
                  static_cast<uint8_t>(blue[i] >> shift), 255};
  }
  return entries;
}

// Turns the picture upright: libtiff's RGBA reader mirrors by the Orientation tag and never transposes, so
// the left-top kinds are taken as their top-left twins.
void Orient(Picture& p, uint16_t orientation) {
  const bool mirror = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT ||
                      orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
  const bool flip = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
                    orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
  const size_t pixel = PixelBytes(p);
  const size_t row = pixel * static_cast<size_t>(p.width());
  if (flip) {
    for (int top = 0, bottom = p.height() - 1; top < bottom; ++top, --bottom) {
      std::swap_ranges(PixelAt(p, 0, top), PixelAt(p, 0, top) + row, PixelAt(p, 0, bottom));
    }
  }
  if (mirror) {
    for (int y = 0; y < p.height(); ++y) {
      for (int left = 0, right = p.width() - 1; left < right; ++left, --right) {
        std::swap_ranges(PixelAt(p, left, y), PixelAt(p, left, y) + pixel, PixelAt(p, right, y));
      }
    }
  }
}

Result<Picture> ReadOwn(TIFF* tif, const TiffInput& in, const Layout& l, uint32_t width, uint32_t height) {
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  std::optional<Picture> picture;
  if (l.kind == PictureKind::kPalette) {
    auto entries = Colormap(tif, l.bits);
    if (!entries) return entries.error();
    picture.emplace(Picture::Paletted(w, h, *entries));
  } else {
    picture.emplace(Picture::Interleaved(l.kind, w, h));
  }
  Result<void> read = TIFFIsTiled(tif) ? ReadTiles(tif, in, l, *picture) : ReadStrips(tif, in, l, *picture);
  if (!read) return read.error();
  Orient(*picture, Field<uint16_t>(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT));
  return std::move(*picture);
}

Result<Picture> ReadRgba(TIFF* tif, const TiffInput& in, uint32_t width, uint32_t height) {
  char why[1024] = {};
  if (!TIFFRGBAImageOK(tif, why)) return Error{std::string("tiff: ") + why};
  Picture p = Picture::Interleaved(PictureKind::kRGBA8Premultiplied, static_cast<int>(width),
                                   static_cast<int>(height));
  auto* raster = reinterpret_cast<uint32_t*>(p.row(0));
  if (!TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 1)) {
    return TiffError(in, "cannot read the image");
  }
  return p;
}

}  // namespace

Result<Picture> DecodeTiff(std::span<const uint8_t> data) {
  TiffInput input{data, 0, {}};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return Error{"tiff: out of memory"};
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxTiffAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &input);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &input);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("memory", "r", &input, ReadBytes, WriteBytes, Seek,
                                                          Close, Size, Map, Unmap, options.get()));
  if (!tif) return TiffError(input, "cannot open the file");

  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return Error{"tiff: the picture size is missing"};
  }
  if (auto error = CheckPictureSize("tiff", width, height)) return *error;
  // Every strip buffer grows with the samples a pixel has: a small file must not ask for gigabytes.
  const uint16_t samples = Field<uint16_t>(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
  if (samples > kMaxTiffSamples) return Error{"tiff: " + std::to_string(samples) + " samples per pixel"};
  if (auto layout = OwnLayout(tif.get())) return ReadOwn(tif.get(), input, *layout, width, height);
  return ReadRgba(tif.get(), input, width, height);
}

std::optional<PictureHeader> ReadTiffHeader(std::span<const uint8_t> data) {
  TiffInput input{data, 0, {}};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return {};
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxTiffAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &input);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &input);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("memory", "r", &input, ReadBytes, WriteBytes, Seek,
                                                          Close, Size, Map, Unmap, options.get()));
  uint32_t width = 0, height = 0;
  if (!tif || !TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return {};
  }
  // Four bytes a pixel (RGBA, or less for grey) and as much again for libtiff's strips and tiles.
  return PictureHeader{width, height, uint64_t{width} * height * 8};
}
