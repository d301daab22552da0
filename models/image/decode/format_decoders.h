// One decoder per format. Each takes the whole file, checks the size from the header before allocating
// pixels, and fails with an error whose text starts with its format name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "models/image/decode/picture_header.h"
#include "models/picture/band_sink.h"
#include "models/picture/picture.h"
#include "platform/core/result.h"

Result<Picture> DecodeJpeg(std::span<const uint8_t> data);  // YCbCr planes, Gray8, CMYK, or RGBA8 (RGB JPEG)
Result<Picture> DecodePng(std::span<const uint8_t> data);   // Gray8, Palette or RGBA8
Result<Picture> DecodeGif(std::span<const uint8_t> data);   // the first frame as Palette
Result<Picture> DecodeBmp(std::span<const uint8_t> data);   // Palette or RGBA8
// Gray8, Gray16, RGBA8/16 (straight or premultiplied), Palette; RGBA8Premultiplied for the rest
Result<Picture> DecodeTiff(std::span<const uint8_t> data);
Result<Picture> DecodeWebp(std::span<const uint8_t> data);  // RGBA8 (straight alpha)

// The same decoders handing their rows to a sink band by band (band_sink.h), with the same errors.
std::optional<Error> DecodeJpegInBands(std::span<const uint8_t> data, BandSink& sink);
std::optional<Error> DecodePngInBands(std::span<const uint8_t> data, BandSink& sink);

// The size and the bytes the decoding will allocate, from the header alone (none when it cannot be read).
std::optional<PictureHeader> ReadJpegHeader(std::span<const uint8_t> data);
std::optional<PictureHeader> ReadTiffHeader(std::span<const uint8_t> data);
