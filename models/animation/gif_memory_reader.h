// A giflib reader over bytes in memory, read through giflib's input callback (no copy of the input).
#pragma once

#include <gif_lib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct GifMemoryInput {
  std::span<const uint8_t> data;
  size_t pos = 0;
};

struct GifFileCloser {
  void operator()(GifFileType* gif) const;
};
using GifFilePtr = std::unique_ptr<GifFileType, GifFileCloser>;

// Opens the reader; null when giflib refuses the input (too short, not a GIF, no screen descriptor).
// `input` must outlive the reader.
GifFilePtr OpenGifFromMemory(GifMemoryInput& input);

// Drops the descriptors giflib keeps of every image read so far, so a long animation does not make the
// reader grow; the current image's descriptor (gif->Image) is untouched.
void ForgetSavedImages(GifFileType* gif);
