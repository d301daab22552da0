// What a picture's header tells before any pixel is decoded: a value type shared by the decoders and
// the callers that plan a decode.
#pragma once

#include <cstdint>

// A picture's size and what decoding it will allocate (its samples in the storage kind the decoder gives,
// a JPEG of several scans' coefficients, libtiff's strips), read from its header before any pixel.
struct PictureHeader {
  int64_t width = 0;
  int64_t height = 0;
  uint64_t decode_bytes = 0;
  bool in_bands = false;  // DecodeInBands gives its rows band by band
  // What such a decode holds besides its band (a JPEG of several scans' coefficients).
  uint64_t held_bytes = 0;
};
