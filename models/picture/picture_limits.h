// Limits of a decoded source picture, checked from the header before any pixel is allocated.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/core/result.h"

// The largest source picture we decode: one above this fails rather than taking gigabytes of memory.
inline constexpr uint64_t kMaxSourcePixels = 100'000'000;

// An error naming the format when width × height is empty or above kMaxSourcePixels.
std::optional<Error> CheckPictureSize(std::string_view format, uint64_t width, uint64_t height);
