// What every decoded picture must satisfy, whatever bytes it came from.
#pragma once

#include <cstdlib>

#include "models/picture/picture.h"
#include "models/picture/picture_limits.h"

inline void CheckDecodedPicture(const Picture& picture) {
  const uint64_t pixels = static_cast<uint64_t>(picture.width()) * static_cast<uint64_t>(picture.height());
  if (picture.width() <= 0 || picture.height() <= 0 || pixels > kMaxSourcePixels) std::abort();
  if (picture.kind() != PictureKind::kYCbCr &&
      picture.stride() < static_cast<size_t>(picture.width()) * ChannelsOf(picture.kind())) {
    std::abort();
  }
  // Touch the first and last sample so that a plane shorter than its size shows under ASan.
  const int last = picture.height() - 1;
  const size_t end = static_cast<size_t>(picture.width()) * ChannelsOf(picture.kind()) - 1;
  volatile uint16_t sink = 0;
  if (IsSixteenBit(picture.kind())) {
    sink = picture.row16(0)[0] + picture.row16(last)[end];
  } else {
    sink = picture.row(0)[0] + picture.row(last)[end];
  }
  (void)sink;
}
