// A decoded picture handed over band by band, top to bottom, so that it never has to be held whole.
//
// A decoder calls Begin once with the picture's size and kind, then Take for each band in order: `band` is a
// picture of that kind and width whose rows 0 .. rows - 1 are the picture's rows first .. first + rows - 1.
// A band's first row is a multiple of the chroma's vertical sharing, so its chroma rows line up. A decoder
// that cannot give its rows in order hands over the whole picture as one band.
#pragma once

#include <cstdint>

#include "models/picture/picture.h"

class BandSink {
 public:
  virtual ~BandSink() = default;
  // Returns the bytes of samples a band may hold (the decoder rounds to its own units, at least one of
  // them), or 0 for the whole picture in one band.
  virtual uint64_t Begin(int width, int height, PictureKind kind) = 0;
  virtual void Take(const Picture& band, int first, int rows) = 0;
};
