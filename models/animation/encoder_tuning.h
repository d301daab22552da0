// Encoder settings that change the speed of a conversion but never its bytes. ConvertGif uses the
// defaults; tests and the benchmark turn them off to show the output stays byte-identical.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/result.h"

class ComputePool;
struct AssemblyFigures;
struct GifWork;

struct EncoderTuning {
  // libwebp runs the lossless trials of each frame on two threads.
  bool threads = true;
  // Our assembler encodes the candidates of the frames in parallel on the compute pool; off, libwebp's
  // WebPAnimEncoder encodes them one after another.
  bool parallel = true;
};

// `figures` (may be null) receives what the parallel assembler did and how many images were read.
Result<std::vector<uint8_t>> ConvertGifTuned(std::span<const uint8_t> gif, const EncoderTuning& tuning,
                                             ComputePool* pool = nullptr, AssemblyFigures* figures = nullptr);
Result<std::vector<uint8_t>> ConvertGifTuned(std::span<const uint8_t> gif, const EncoderTuning& tuning,
                                             const GifWork& work, AssemblyFigures* figures = nullptr);
