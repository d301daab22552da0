/*
 * Reads the animated flag from the WebP header, then lets libwebp's animation decoder compose the
 * full canvas for each frame and repacks its RGBA bytes into ARGB words. The result stays not ok
 * if the header or the decoder set-up fails; a frame that fails later clears ok but leaves the
 * earlier frames in place.
 */
#include "tests/animation/webp_frames.h"

#include <webp/decode.h>
#include <webp/demux.h>

DecodedAnimation DecodeWebPAnimation(std::span<const uint8_t> webp) {
  DecodedAnimation out;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(webp.data(), webp.size(), &features) != VP8_STATUS_OK) return out;
  out.animated = features.has_animation;

  WebPData data{webp.data(), webp.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (decoder == nullptr) return out;
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  out.width = info.canvas_width;
  out.height = info.canvas_height;
  out.loop_count = info.loop_count;
  out.bgcolor = info.bgcolor;
  out.ok = true;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    uint8_t* rgba = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &rgba, &timestamp)) {
      out.ok = false;
      break;
    }
    DecodedFrame frame;
    frame.end_ms = timestamp;
    const size_t n = static_cast<size_t>(out.width) * out.height;
    frame.pixels.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = rgba + 4 * i;
      // Colour under zero alpha is dropped, so transparent pixels compare equal. Bytes 10, 20, 30,
      // 255 give 0xFF0A141E.
      frame.pixels[i] =
          p[3] == 0 ? 0 : uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
    out.frames.push_back(std::move(frame));
  }
  WebPAnimDecoderDelete(decoder);
  return out;
}
