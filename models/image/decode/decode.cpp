#include "models/image/decode/decode.h"

#include <array>
#include <exception>
#include <new>

#include "models/image/decode/format_decoders.h"

namespace {

// A signature byte of -1 matches any value.
struct Signature {
  std::string_view format;
  std::array<int, 15> bytes;
  size_t length;
  Result<Picture> (*decode)(std::span<const uint8_t>);
};

constexpr int kAny = -1;

const Signature kSignatures[] = {
    {"jpeg", {0xFF, 0xD8}, 2, DecodeJpeg},
    {"png", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, 8, DecodePng},
    {"gif", {0x47, 0x49, 0x46, 0x38, kAny, 0x61}, 6, DecodeGif},
    {"bmp", {0x42, 0x4D, kAny, kAny, kAny, kAny, 0, 0, 0, 0}, 10, DecodeBmp},
    {"tiff", {0x49, 0x49, 0x2A, 0x00}, 4, DecodeTiff},
    {"tiff", {0x4D, 0x4D, 0x00, 0x2A}, 4, DecodeTiff},
    {"webp", {'R', 'I', 'F', 'F', kAny, kAny, kAny, kAny, 'W', 'E', 'B', 'P', 'V', 'P', '8'}, 15, DecodeWebp},
};

const Signature* Match(std::span<const uint8_t> data) {
  for (const Signature& s : kSignatures) {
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
