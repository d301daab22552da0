#include "models/image/webp_encode.h"

#include <webp/encode.h>

#include <memory>

static_assert(kWebPLargestSide == WEBP_MAX_DIMENSION);

Result<std::vector<uint8_t>> EncodeWebP(const uint8_t* rgba, int64_t width, int64_t height, size_t stride) {
  if (rgba == nullptr || width <= 0 || height <= 0) return Error{kWebPBadArguments};
  // Larger sides are refused by libwebp itself; checked here so the int conversions below stay in range.
  if (width > kWebPLargestSide || height > kWebPLargestSide) return Error{kWebPEncodingFailed};
  uint8_t* output = nullptr;
  const size_t size = WebPEncodeRGBA(rgba, static_cast<int>(width), static_cast<int>(height),
                                     static_cast<int>(stride), 100.0f, &output);
  const std::unique_ptr<uint8_t, void (*)(void*)> owned(output, WebPFree);
  if (size == 0 || output == nullptr) return Error{kWebPEncodingFailed};
  return std::vector<uint8_t>(output, output + size);
}
