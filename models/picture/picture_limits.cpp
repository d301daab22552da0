/*
 * Turns down a picture whose stated size is empty or above the pixel cap, with the size in the
 * message, and returns nullopt otherwise.
 */
#include "models/picture/picture_limits.h"

#include <string>

std::optional<Error> CheckPictureSize(std::string_view format, uint64_t width, uint64_t height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width == 0 || height == 0) return Error{std::string(format) + ": empty picture (" + size + ")"};
  // Either side alone above the cap also keeps the product from overflowing.
  if (width > kMaxSourcePixels || height > kMaxSourcePixels || width * height > kMaxSourcePixels) {
    return Error{std::string(format) + ": picture of " + size + " pixels is above the limit of " +
                 std::to_string(kMaxSourcePixels) + " pixels"};
  }
  return std::nullopt;
}
