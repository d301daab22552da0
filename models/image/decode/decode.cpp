/*
 * Recognises a picture by its leading bytes and hands it to the matching decoder, or reads just
 * enough of its header to tell size and memory need before any pixels are decoded. One signature
 * table drives both decoding paths and the format name, while the header reader branches on that
 * name. Whole and banded decoding both turn exceptions from a decoder into an error prefixed with
 * the format. Nothing is kept between calls; the table is constant.
 */
#include "models/image/decode/decode.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>

#include <webp/decode.h>

#include "models/image/decode/format_decoders.h"

namespace {

// A signature byte of -1 matches any value.
struct Signature {
  std::string_view format;
  std::array<int, 15> bytes;
  // Only this many leading entries of the array are compared; the zeros that fill the rest are not
  // part of the pattern.
  size_t length;
  Result<Picture> (*decode)(std::span<const uint8_t>);
  std::optional<Error> (*decode_in_bands)(std::span<const uint8_t>, BandSink&);  // null: whole, one band
};

constexpr int kAny = -1;

// The wildcards skip bytes that vary between valid files: both GIF87a and GIF89a match, and in
// WebP the four RIFF size bytes are ignored. WebP stops at "VP8", so the VP8L and VP8X variants
// match too.
const Signature kSignatures[] = {
    {"jpeg", {0xFF, 0xD8}, 2, DecodeJpeg, DecodeJpegInBands},
    {"png", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, 8, DecodePng, DecodePngInBands},
    {"gif", {0x47, 0x49, 0x46, 0x38, kAny, 0x61}, 6, DecodeGif, nullptr},
    {"bmp", {0x42, 0x4D, kAny, kAny, kAny, kAny, 0, 0, 0, 0}, 10, DecodeBmp, nullptr},
    {"tiff", {0x49, 0x49, 0x2A, 0x00}, 4, DecodeTiff, nullptr},
    {"tiff", {0x4D, 0x4D, 0x00, 0x2A}, 4, DecodeTiff, nullptr},
    {"webp",
     {'R', 'I', 'F', 'F', kAny, kAny, kAny, kAny, 'W', 'E', 'B', 'P', 'V', 'P', '8'},
     15,
     DecodeWebp,
     nullptr},
};

const Signature* Match(std::span<const uint8_t> data) {
  for (const Signature& s : kSignatures) {
    // Data shorter than a signature cannot match it, which also keeps the indexing below in range;
    // empty data matches nothing.
    if (data.size() < s.length) continue;
    bool same = true;
    for (size_t i = 0; i < s.length && same; ++i) same = s.bytes[i] == kAny || s.bytes[i] == data[i];
    if (same) return &s;
  }
  return nullptr;
}

}  // namespace

std::string_view DetectFormat(std::span<const uint8_t> data) {
  const Signature* s = Match(data);
  return s ? s->format : std::string_view();
}

Decoded Decode(std::span<const uint8_t> data) {
  Decoded out;
  const Signature* s = Match(data);
  if (!s) {
    out.error = Error{"image: unknown format"};
    return out;
  }
  // Set before decoding, so the name survives a failure and the handlers below can prefix it.
  out.format = std::string(s->format);
  try {
    Result<Picture> picture = s->decode(data);
    if (picture) {
      out.picture.emplace(std::move(*picture));
    } else {
      out.error = picture.error();
    }
  } catch (const std::bad_alloc&) {
    out.error = Error{out.format + ": out of memory"};
  } catch (const std::exception& e) {
    out.error = Error{out.format + ": " + e.what()};
  }
  return out;
}

DecodedBands DecodeInBands(std::span<const uint8_t> data, BandSink& sink) {
  const Signature* s = Match(data);
  // Unknown data takes this path too, so Decode supplies its error; when the decode fails, the
  // sink gets no call at all.
  if (!s || !s->decode_in_bands) {
    Decoded whole = Decode(data);
    if (whole.picture) {
      const Picture& p = *whole.picture;
      sink.Begin(p.width(), p.height(), p.kind());
      sink.Take(p, 0, p.height());
    }
    return {std::move(whole.format), std::move(whole.error)};
  }
  DecodedBands out{std::string(s->format), {}};
  try {
    out.error = s->decode_in_bands(data, sink);
  } catch (const std::bad_alloc&) {
    out.error = Error{out.format + ": out of memory"};
  } catch (const std::exception& e) {
    out.error = Error{out.format + ": " + e.what()};
  }
  return out;
}

uint64_t BandedDecodeBytes(const PictureHeader& header, uint64_t band_bytes) {
  if (!header.in_bands) return header.decode_bytes;
  const uint64_t width = static_cast<uint64_t>(std::max<int64_t>(header.width, 0));
  // The extra term is 16 rows at 4 bytes a pixel: a width of 1000 adds 64000 bytes. The minimum
  // keeps a small picture from being charged more than its whole decode.
  return std::min(header.decode_bytes, header.held_bytes + band_bytes + width * 16 * 4);
}

namespace {

// The caller must have checked that four bytes exist at the offset. Widening to unsigned first
// keeps a high top byte from shifting into a sign bit.
uint32_t Big32(std::span<const uint8_t> d, size_t at) {
  return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}
uint32_t Little32(std::span<const uint8_t> d, size_t at) {
  return uint32_t{d[at + 3]} << 24 | uint32_t{d[at + 2]} << 16 | uint32_t{d[at + 1]} << 8 | d[at];
}
uint32_t Little16(std::span<const uint8_t> d, size_t at) { return uint32_t{d[at + 1]} << 8 | d[at]; }

// Negative sides count as zero in the byte product, since the unsigned cast would otherwise make
// them huge; 640 by 480 at 4 bytes gives 1228800.
PictureHeader Sized(int64_t width, int64_t height, uint64_t bytes_per_pixel) {
  return {width, height,
          static_cast<uint64_t>(std::max<int64_t>(width, 0)) *
              static_cast<uint64_t>(std::max<int64_t>(height, 0)) * bytes_per_pixel};
}

}  // namespace

std::optional<PictureHeader> ReadPictureHeader(std::span<const uint8_t> data) {
  return ReadPictureHeader(DetectFormat(data), data);
}

std::optional<PictureHeader> ReadPictureHeader(std::string_view format, std::span<const uint8_t> data) {
  if (format == "jpeg") return ReadJpegHeader(data);
  if (format == "tiff") return ReadTiffHeader(data);
  // PNG: IHDR first; grey and palette pictures take less than the four bytes counted here.
  if (format == "png" && data.size() >= 24) {
    PictureHeader header = Sized(Big32(data, 16), Big32(data, 20), 4);
    // Data that ends before the interlace byte at offset 28 counts as not banded, which gives the
    // larger, whole-decode estimate.
    header.in_bands = data.size() > 28 && data[28] == 0;  // not interlaced
    return header;
  }
  // GIF: the logical screen; the first frame as one index a pixel, and giflib's line buffers.
  if (format == "gif" && data.size() >= 10) return Sized(Little16(data, 6), Little16(data, 8), 2);
  if (format == "bmp" && data.size() >= 26) {
    const uint32_t header = Little32(data, 14);
    // A header size of 12 marks the old BMP core header, whose sides are 16-bit fields; the larger
    // headers store them as signed 32-bit.
    if (header == 12) return Sized(Little16(data, 18), Little16(data, 20), 4);
    // A negative height means rows stored top-down, so -100 is reported as 100. Widening to 64
    // bits before negating keeps the lowest 32-bit value from overflowing.
    const int64_t height = static_cast<int32_t>(Little32(data, 22));
    return Sized(static_cast<int32_t>(Little32(data, 18)), height < 0 ? -height : height, 4);
  }
  if (format == "webp") {
    int width = 0, height = 0;
    if (!WebPGetInfo(data.data(), data.size(), &width, &height)) return {};
    return Sized(width, height, 4);
  }
  // Reached for an unknown format and for PNG, GIF or BMP data too short to hold its size fields.
  return {};
}
