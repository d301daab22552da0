// The still-picture path of ToWebP: the operation chosen by width, height and fit, then the encoding.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "models/image/still_plan.h"
#include "models/picture/band_sink.h"
#include "models/picture/picture.h"
#include "models/resample/band_resample.h"
#include "models/resample/resample_plan.h"
#include "platform/core/encoder_memory.h"
#include "platform/core/result.h"

class ComputePool;
class WebPStripes;

// What the conversion allocates besides the picture itself, from its operation alone: the resampler's
// intermediate (the kept columns of every source row it reads) and what the encoder holds before its growth
// is charged (WebPEncoderBytes: the result reaches it in stripes). 0 when the plan is empty.
uint64_t StillConversionBytes(const StillOperation& op);

// The bands a still conversion asks a decoder for. With every pool thread taken they stay in a core's
// second-level cache between the decoder writing them and the horizontal pass reading them; with threads
// idle each band's pass is spread over them, and larger bands wake them fewer times.
inline constexpr uint64_t kStillBandBytes = 512 << 10;
inline constexpr uint64_t kStillBandBytesIdle = 4 << 20;

// The conversion of a still picture fed by a decoder band by band (DecodeInBands), so that the decoded
// picture is never held whole: it follows the request's plan, each band goes through the resampler as it
// comes, and Finish encodes. Its answer is ConvertStill's for the whole picture.
class StillConversion : public BandSink {
 public:
  // The plan made for the size the decoder gives is followed as it is. One made before the size was known
  // (no readable header), or for another size than the decoder's, is made again for the decoder's size.
  // band_bytes 0: kStillBandBytes, or kStillBandBytesIdle while the pool has idle threads.
  StillConversion(const StillPlan& plan, ComputePool* pool, uint64_t band_bytes = 0);
  ~StillConversion();
  uint64_t Begin(int width, int height, PictureKind kind) override;
  void Take(const Picture& band, int first, int rows) override;
  // After a decode that succeeded: the WebP, or the conversion's error.
  Result<std::vector<uint8_t>> Finish();
  // Before Begin: what the encoder holds beyond its part of StillConversionBytes is charged to `memory` as
  // it grows, and given back once encoded (encoder_memory.h: only growth beyond the whole budget stops the
  // encode, with the over-budget error).
  void ChargeEncoderTo(MemoryBudget::Reservation* memory) { encoder_memory_.emplace(memory); }
  // The time Take spent resampling (or encoding) so far.
  std::chrono::steady_clock::duration taken() const { return taken_; }

 private:
  Error NotEnoughMemory() const;
  // The encode's result, the refusal of its growth taking the place of libwebp's error.
  Result<std::vector<uint8_t>> Encoded(Result<std::vector<uint8_t>> webp);
  EncoderGrowth Growth();

  StillPlan plan_;
  ComputePool* pool_;
  uint64_t band_bytes_;
  std::optional<Error> failure_;
  std::optional<EncoderMemory> encoder_memory_;
  std::unique_ptr<WebPStripes> encoder_;  // declared before the resampler, whose sink feeds it
  std::optional<BandResampler> resampler_;
  std::optional<Result<std::vector<uint8_t>>> encoded_;  // a picture that already is the encoder's input
  bool encode_whole_ = false;
  std::chrono::steady_clock::duration taken_{};
};

// Plans for the picture, resamples (spread over `pool`, null for the calling thread alone) and encodes. A
// null picture (a failed load) or an empty result is the bad-arguments error.
Result<std::vector<uint8_t>> ConvertStill(const Picture* picture, const StillRequest& request,
                                          ComputePool* pool);
