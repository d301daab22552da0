/*
 * Supplies the lossless encoder and key-frame settings, and changes the loop count of a finished
 * animation by taking it apart in a mux and assembling it again. libwebp failures come back as
 * Error values.
 */
#include "models/animation/webp_animation.h"

#include <string>

Result<WebPConfig> MakeEncoderConfig(const EncoderTuning& tuning) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return Error{"WebPConfigInit error"};
  config.lossless = 1;
  config.method = 6;
  config.quality = 100;
  if (tuning.threads) config.thread_level = 1;
  return config;
}

Result<WebPAnimEncoderOptions> MakeAnimationOptions() {
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) return Error{"WebPAnimEncoderOptionsInit error"};
  options.kmin = 9;
  options.kmax = 17;
  return options;
}

Result<void> WriteLoopCount(WebPData& data, int loop_count) {
  MuxPtr mux(WebPMuxCreate(&data, /*copy_data=*/1));
  if (!mux) return Error{"ERROR: Could not re-mux to add loop count/metadata."};
  // The mux holds its own copy, so the old bytes can be freed before data receives the new file.
  // If a later step fails, data is left empty, not restored.
  WebPDataClear(&data);
  WebPMuxAnimParams params;
  if (WebPMuxGetAnimationParams(mux.get(), &params) != WEBP_MUX_OK)
    return Error{"Could not fetch loop count"};
  params.loop_count = loop_count;
  if (const WebPMuxError error = WebPMuxSetAnimationParams(mux.get(), &params); error != WEBP_MUX_OK) {
    return Error{"Could not update loop count, code:" + std::to_string(static_cast<int>(error)), error};
  }
  if (WebPMuxAssemble(mux.get(), &data) != WEBP_MUX_OK) {
    return Error{"Could not assemble when re-muxing to add"};
  }
  return {};
}
