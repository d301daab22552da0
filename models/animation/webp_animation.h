// The libwebp side of a GIF conversion: encoder settings, owning handles, and the loop-count re-mux.
#pragma once

#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>

#include "models/animation/encoder_tuning.h"
#include "platform/core/result.h"

struct AnimEncoderDeleter {
  void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};
using AnimEncoderPtr = std::unique_ptr<WebPAnimEncoder, AnimEncoderDeleter>;

struct MuxDeleter {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
using MuxPtr = std::unique_ptr<WebPMux, MuxDeleter>;

// WebPData that is initialised on construction and cleared on destruction.
class OwnedWebPData {
 public:
  OwnedWebPData() { WebPDataInit(&data_); }
  ~OwnedWebPData() { WebPDataClear(&data_); }
  OwnedWebPData(const OwnedWebPData&) = delete;
  OwnedWebPData& operator=(const OwnedWebPData&) = delete;

  WebPData* get() { return &data_; }
  WebPData& operator*() { return data_; }
  WebPData* operator->() { return &data_; }

 private:
  WebPData data_;
};

// libwebp's defaults, then lossless at method 6 and quality 100, plus the byte-neutral speed-ups.
Result<WebPConfig> MakeEncoderConfig(const EncoderTuning& tuning);

// libwebp's defaults, then key frames at least 9 and at most 17 frames apart; loop count 0 (endless).
Result<WebPAnimEncoderOptions> MakeAnimationOptions();

// Rewrites the assembled animation in `data` with `loop_count` in its animation parameters.
Result<void> WriteLoopCount(WebPData& data, int loop_count);
