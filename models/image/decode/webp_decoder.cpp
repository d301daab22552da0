// WebP through libwebp's RGBA decoding, straight into the picture's buffer. The alpha it gives is
// straight, and the picture says so; animated files are refused.
#include <webp/decode.h>

#include <string>

#include "models/image/decode/format_decoders.h"
#include "models/picture/picture_limits.h"

namespace {

const char* StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "corrupt bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "file is truncated";
    default:
      return "decoding failed";
  }
}

}  // namespace

Result<Picture> DecodeWebp(std::span<const uint8_t> data) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Error{"webp: library version mismatch"};
  // Reads only the header into config.input, so the animation flag and the size are checked before
  // any pixel memory is allocated. Data that ends inside the header already fails here.
  VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &config.input);
  if (status != VP8_STATUS_OK) return Error{std::string("webp: ") + StatusText(status)};
  if (config.input.has_animation) return Error{"webp: animated WebP is not supported"};
  const int width = config.input.width, height = config.input.height;
  if (auto error = CheckPictureSize("webp", static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
    return *error;
  }

  Picture p = Picture::Interleaved(PictureKind::kRGBA8, width, height);
  config.output.colorspace = MODE_RGBA;
  // With external memory libwebp writes its rows straight into p and allocates no output of its
  // own, so p must outlive the WebPDecode call.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = p.row(0);
  config.output.u.RGBA.stride = static_cast<int>(p.stride());
  // The byte count libwebp checks the rows against: a stride of 400 and a height of 50 give 20000.
  config.output.u.RGBA.size = p.stride() * static_cast<size_t>(height);
  status = WebPDecode(data.data(), data.size(), &config);
  // Runs before the status check so that both outcomes release what the decoder holds. The pixels
  // are external memory, which this call leaves alone, so p stays valid.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return Error{std::string("webp: ") + StatusText(status)};
  return p;
}
