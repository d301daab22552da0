// Where the GIF reader hands its composed canvases: libwebp's WebPAnimEncoder, or the parallel assembler
// that gives the same bytes.
#pragma once

#include <webp/encode.h>
#include <webp/mux.h>

#include <optional>

#include "models/animation/webp_animation.h"

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // The next canvas, shown from `timestamp` on (the sink may set its error code). False when the frame
  // could not be added.
  virtual bool Add(WebPPicture& canvas, int timestamp) = 0;
  // Writes the animation into `out`; `end_timestamp` is the last frame's end, none when beyond range.
  virtual bool Assemble(std::optional<int> end_timestamp, WebPData& out) = 0;
};

class AnimEncoderSink final : public FrameSink {
 public:
  // Null encoder when libwebp cannot make one (check ok()).
  AnimEncoderSink(int width, int height, const WebPConfig& config, const WebPAnimEncoderOptions& options)
      : config_(config), encoder_(WebPAnimEncoderNew(width, height, &options)) {}
  bool ok() const { return encoder_ != nullptr; }

  bool Add(WebPPicture& canvas, int timestamp) override {
    return WebPAnimEncoderAdd(encoder_.get(), &canvas, timestamp, &config_);
  }
  bool Assemble(std::optional<int> end_timestamp, WebPData& out) override {
    // The last frame's end; the encoder reports nothing useful here, and assembly says whether it worked.
    if (end_timestamp) (void)WebPAnimEncoderAdd(encoder_.get(), nullptr, *end_timestamp, nullptr);
    return WebPAnimEncoderAssemble(encoder_.get(), &out);
  }

 private:
  WebPConfig config_;
  AnimEncoderPtr encoder_;
};
