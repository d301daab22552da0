// Decoding a still picture: the decoder is chosen by the first bytes of the data, and its name is the
// format name ("jpeg", "png", "gif", "bmp", "tiff", "webp").
//
//   Decoded d = Decode(bytes);
//   if (d.error) LogFailure(metrics::Failure::kDecode, *d.error);
//   // d.format stays the decoder's name, "" if none matched
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/image/decode/picture_header.h"
#include "models/picture/band_sink.h"
#include "models/picture/picture.h"
#include "models/picture/picture_limits.h"
#include "platform/core/result.h"

struct Decoded {
  std::optional<Picture> picture;  // none on any failure
  std::string format;              // the decoder that recognised the data, empty when none did
  std::optional<Error> error;
};

// The format whose signature the data starts with, or "" when none matches.
std::string_view DetectFormat(std::span<const uint8_t> data);

// Decodes the whole file; never throws. Data with no known signature fails with "image: unknown format".
Decoded Decode(std::span<const uint8_t> data);

// Decodes the whole file into `sink`, band by band where the format gives its rows in order (JPEG, PNG
// that is not interlaced), else as one band after the whole decode. The format and the errors are Decode's;
// on an error the sink may have taken some bands, and what it made of them is to be dropped.
struct DecodedBands {
  std::string format;
  std::optional<Error> error;
};
DecodedBands DecodeInBands(std::span<const uint8_t> data, BandSink& sink);

// What DecodeInBands allocates for this picture with a sink that asks for bands of `band_bytes`: the
// band, rounded up to whole decoder units (at most 16 rows of 4 bytes a pixel more), and what the decoder
// holds; the whole decode for a format read in one band.
uint64_t BandedDecodeBytes(const PictureHeader& header, uint64_t band_bytes);

// None when the data has no known signature or its header cannot be read (decoding then fails early,
// before it allocates pixels).
std::optional<PictureHeader> ReadPictureHeader(std::span<const uint8_t> data);
// The same for data whose format DetectFormat has told.
std::optional<PictureHeader> ReadPictureHeader(std::string_view format, std::span<const uint8_t> data);
