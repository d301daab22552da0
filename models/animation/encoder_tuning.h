// Encoder settings that change the speed of a conversion but never its bytes. ConvertGif uses the
// defaults; tests and the benchmark turn them off to show the output stays byte-identical.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/result.h"

struct EncoderTuning {
  // libwebp runs the lossless trials of each frame on two threads.
  bool threads = true;
};

Result<std::vector<uint8_t>> ConvertGifTuned(std::span<const uint8_t> gif, const EncoderTuning& tuning);
