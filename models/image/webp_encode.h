// Still pictures to lossy WebP with libwebp's simple RGBA encoder at quality 100.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/result.h"

inline constexpr const char* kWebPBadArguments = "WebPEncodeRGBA: bad arguments";
inline constexpr const char* kWebPEncodingFailed = "WebPEncodeRGBA: encoding failed";
// The longest side libwebp encodes.
inline constexpr int64_t kWebPLargestSide = 16383;

// Encodes straight (not premultiplied) RGBA rows, `stride` bytes apart. No pixels, or a side <= 0, is the
// bad-arguments error and libwebp is not called; a picture libwebp refuses is the encoding-failed error.
Result<std::vector<uint8_t>> EncodeWebP(const uint8_t* rgba, int64_t width, int64_t height, size_t stride);
