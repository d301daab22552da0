// The lossy encode that WebPEncodeRGBA makes of a picture already in libwebp's YUV(A) form: the default
// preset at quality 100, written straight into a std::vector. Shared by EncodeWebP and WebPStripes.
#pragma once

#include <cstdint>
#include <vector>

#include "models/image/webp_encode.h"
#include "platform/core/result.h"

struct WebPPicture;

// `pic`: use_argb 0, its Y, U, V (and A) planes filled. The encoding-failed error when libwebp refuses it or
// `growth` stopped it; throws std::bad_alloc when libwebp ran out of memory.
Result<std::vector<uint8_t>> EncodeLossyPicture(WebPPicture* pic, const EncoderGrowth& growth);
