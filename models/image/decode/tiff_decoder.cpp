// TIFF through libtiff, read from memory (the data is "mapped", so libtiff reads strips in place). Plain
// 8- and 16-bit grey is kept as grey; every other layout goes through libtiff's RGBA reader, whose output
// is premultiplied RGBA8. Only the first directory is read.
#include <tiffio.h>

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "models/image/decode/format_decoders.h"
#include "models/image/decode/picture_limits.h"

static_assert(std::endian::native == std::endian::little, "the RGBA raster is read as R, G, B, A bytes");

namespace {

// libtiff's own cap on one internal allocation (strip buffers and the like).
constexpr tmsize_t kMaxTiffAllocation = tmsize_t{1} << 30;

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

// Plain grey: one unsigned 8- or 16-bit sample, black is zero, stored in strips from the top left (other
// orientations are turned upright by the RGBA reader).
bool IsPlainGrey(TIFF* tif) {
  uint16_t extra = 0;
  uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
  const uint16_t bits = Field<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1);
  return Field<uint16_t>(tif, TIFFTAG_PHOTOMETRIC, 0xffff) == PHOTOMETRIC_MINISBLACK &&
         Field<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 && extra == 0 && (bits == 8 || bits == 16) &&
         Field<uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == SAMPLEFORMAT_UINT &&
         Field<uint16_t>(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == ORIENTATION_TOPLEFT &&
         !TIFFIsTiled(tif);
}

Result<Picture> ReadGrey(TIFF* tif, const TiffInput& in, uint32_t width, uint32_t height) {
  const bool wide = Field<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1) == 16;
  Picture p = Picture::Interleaved(wide ? PictureKind::kGray16 : PictureKind::kGray8, static_cast<int>(width),
                                   static_cast<int>(height));
  if (TIFFScanlineSize(tif) != static_cast<tmsize_t>(width) * (wide ? 2 : 1)) {
    return Error{"tiff: unexpected scanline size"};
  }
  for (uint32_t y = 0; y < height; ++y) {
    void* row = wide ? static_cast<void*>(p.row16(static_cast<int>(y))) : p.row(static_cast<int>(y));
    if (TIFFReadScanline(tif, row, y, 0) < 0) return TiffError(in, "cannot read a scanline");
  }
  return p;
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
  if (IsPlainGrey(tif.get())) return ReadGrey(tif.get(), input, width, height);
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
