// Still pictures to lossy WebP with libwebp's simple RGBA encoder at quality 100.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/core/encoder_growth.h"
#include "platform/core/result.h"

inline constexpr const char* kWebPBadArguments = "WebPEncodeRGBA: bad arguments";
inline constexpr const char* kWebPEncodingFailed = "WebPEncodeRGBA: encoding failed";
// The longest side libwebp encodes.
inline constexpr int64_t kWebPLargestSide = 16383;

// What the encode of a width x height picture holds, as its memory is reserved (bench/encode/encode_memory
// measures it: peaks in bytes a pixel beyond the encoder's input):
//
// - Before it starts (WebPEncoderBytes, in the conversion's reservation, about 4.6 bytes a pixel): libwebp's
//   Y, U and V planes (1.5 bytes a pixel, filled stripe by stripe: webp_stripes.h), a stripe of the
//   resampler's RGBA rows and its conversion, the encoder's per-macroblock state, and an allowance of 3 bytes
//   a pixel for its token buffer, bitstream and file. Photographs hold 3.1 to 4 in all, smooth enlargements
//   2.5: they are never charged more.
// - As it grows (EncoderGrowth): the rest, which depends on the pixels. The token buffer keeps every coded
//   decision of the whole picture (2 bytes each) until the bitstream is written: 28.4 bytes a pixel in all
//   for noise, and at most 57 for the tokens by the format's syntax. A translucent picture's alpha plane and
//   its lossless encoding (WebPAlphaEncodeBytes, asked for before the encode starts, since it reports no
//   progress) come before the tokens and are freed before them.
uint64_t WebPEncoderBytes(int64_t width, int64_t height);
uint64_t WebPAlphaEncodeBytes(int64_t width, int64_t height);

// EncoderGrowth (encoder_growth.h) is told, before the encode and then at each of libwebp's progress
// reports, how many bytes the encode needs beyond WebPEncoderBytes.

// Encodes straight (not premultiplied) RGBA rows, `stride` bytes apart. No pixels, or a side <= 0, is the
// bad-arguments error and libwebp is not called; a picture libwebp refuses (or one `growth` stopped) is the
// encoding-failed error. Throws std::bad_alloc when libwebp runs out of memory.
Result<std::vector<uint8_t>> EncodeWebP(const uint8_t* rgba, int64_t width, int64_t height, size_t stride,
                                        const EncoderGrowth& growth = {});
