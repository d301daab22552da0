// The lossy encode of WebPEncodeRGBA (quality 100, the default preset), fed straight RGBA rows stripe by
// stripe, so that the whole RGBA picture never exists: each stripe is converted to libwebp's YUV(A) planes
// as it comes, by libwebp's own importer, and the planes are encoded once the last row is in. The bytes are
// WebPEncodeRGBA's for the whole picture: its conversion works on pairs of rows, each pair on its own, and
// the one whole-picture question (is any pixel translucent, which decides whether there is an alpha plane)
// is answered by the alpha plane being made at the first translucent stripe, the rows before it opaque.
//
//   WebPStripes encoder(width, height);     // allocates the Y, U and V planes (1.5 bytes a pixel)
//   encoder.Add(rows, stride, count) ...    // top to bottom; every count even but the last
//   Result<std::vector<uint8_t>> webp = encoder.Finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "models/image/webp_encode.h"
#include "platform/core/result.h"

// The rows of the stripes a picture `width` pixels wide is best fed in: about 4 MiB of RGBA (a few hundred
// kilobytes of YUV), in multiples of 48 rows (even, as Add wants them, and whole groups of the resampler's
// vertical kernels), at least 48. A picture of fewer rows than that is one stripe.
int WebPStripeRows(int64_t width);

class WebPStripes {
 public:
  // Sides 1 .. kWebPLargestSide (webp_encode.h). Throws std::bad_alloc when the planes cannot be had.
  WebPStripes(int width, int height);
  ~WebPStripes();
  WebPStripes(const WebPStripes&) = delete;
  WebPStripes& operator=(const WebPStripes&) = delete;

  // The next `rows` rows of the picture, straight RGBA, `stride` bytes apart. False (and nothing taken) for
  // an odd count before the last rows, rows beyond the picture, or no rows. Throws std::bad_alloc when the
  // alpha plane (made at the first translucent stripe) or the stripe's conversion cannot be had.
  bool Add(const uint8_t* rgba, size_t stride, int rows);
  int rows_taken() const { return next_; }

  // Once every row is in: the WebP file, or the encoding-failed error (also for rows missing, or when
  // `growth` stopped the encode: webp_encode.h). Throws std::bad_alloc when libwebp ran out of memory.
  Result<std::vector<uint8_t>> Finish(const EncoderGrowth& growth = {});

 private:
  int width_, height_;
  int next_ = 0;
  size_t uv_width_, uv_height_;
  std::unique_ptr<uint8_t[]> y_, u_, v_, a_;
};
