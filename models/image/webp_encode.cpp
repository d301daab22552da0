#include "models/image/webp_encode.h"

#include <webp/encode.h>

#include <algorithm>
#include <new>

#include "models/image/webp_lossy.h"
#include "models/image/webp_stripes.h"

static_assert(kWebPLargestSide == WEBP_MAX_DIMENSION);

uint64_t WebPEncoderBytes(int64_t width, int64_t height) {
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  const uint64_t planes = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
  const uint64_t stripe_rows = std::min<uint64_t>(h, static_cast<uint64_t>(WebPStripeRows(width)));
  // The RGBA stripe, and libwebp's conversion of it (its planes and alpha).
  const uint64_t stripe = w * stripe_rows * 4 + w * stripe_rows * 5 / 2;
  // Per 16 x 16 macroblock: modes and predictions (about 20 bytes), and the encoder's fixed tables (its
  // probabilities, costs and statistics: some 100 KiB).
  const uint64_t macroblocks = ((w + 15) / 16) * ((h + 15) / 16);
  const uint64_t state = macroblocks * 24 + (256 << 10);
  const uint64_t allowance = 3 * w * h;
  return planes + stripe + state + allowance;
}

uint64_t WebPAlphaEncodeBytes(int64_t width, int64_t height) {
  // The alpha plane itself (made at the first translucent stripe, after the reservation), its filtered and
  // quantised copies (1 byte a pixel each), then the lossless encoder's ARGB picture, its transform buffer
  // and its hash chain (4 bytes a pixel each) with its backward references, which grow with the alpha's
  // disorder: bench/encode measured 16 to 17 bytes a pixel beyond the Y, U and V planes for a smooth ramp,
  // 28.7 for noise; 32 with room.
  return 32 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
}

Result<std::vector<uint8_t>> EncodeWebP(const uint8_t* rgba, int64_t width, int64_t height, size_t stride,
                                        const EncoderGrowth& growth) {
  if (rgba == nullptr || width <= 0 || height <= 0) return Error{kWebPBadArguments};
  // Larger sides are refused by libwebp itself; checked here so the int conversions below stay in range.
  if (width > kWebPLargestSide || height > kWebPLargestSide) return Error{kWebPEncodingFailed};
  // WebPEncodeRGBA's own steps: the picture imported into YUV(A) planes, then encoded.
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return Error{kWebPEncodingFailed};
  pic.use_argb = 0;
  pic.width = static_cast<int>(width);
  pic.height = static_cast<int>(height);
  struct Freed {
    WebPPicture* pic;
    ~Freed() { WebPPictureFree(pic); }
  } const freed{&pic};
  if (!WebPPictureImportRGBA(&pic, rgba, static_cast<int>(stride))) throw std::bad_alloc();
  return EncodeLossyPicture(&pic, growth);
}
