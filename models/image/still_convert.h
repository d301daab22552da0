// The still-picture path of ToWebP: the operation chosen by width, height and fit, then the encoding.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/image/encoder_memory.h"
#include "models/picture/band_sink.h"
#include "models/picture/picture.h"
#include "models/resample/band_resample.h"
#include "models/resample/resample_plan.h"
#include "platform/core/result.h"

class ComputePool;
class WebPStripes;

// The resampling plan for a request (after the gif branch): both sizes and no fit mean "cover"; no sizes
// and no fit encode the picture unchanged; otherwise the fit word, compared exactly, picks fill,
// fit-inside or (any other word) resize.
struct StillOperation {
  bool unchanged = false;
  ResamplePlan plan;
};
StillOperation ChooseStillOperation(int64_t src_w, int64_t src_h, int64_t width, int64_t height,
                                    std::string_view fit);

// What the conversion of a src_w x src_h picture allocates besides the picture itself, from the plan alone:
// the resampler's intermediate (the kept columns of every source row it reads) and what the encoder holds
// before its growth is charged (WebPEncoderBytes: the result reaches it in stripes). 0 when the plan is
// empty.
uint64_t StillConversionBytes(int64_t src_w, int64_t src_h, int64_t width, int64_t height,
                              std::string_view fit);

// The bands a still conversion asks a decoder for. With every pool thread taken they stay in a core's
// second-level cache between the decoder writing them and the horizontal pass reading them; with threads
// idle each band's pass is spread over them, and larger bands wake them fewer times.
inline constexpr uint64_t kStillBandBytes = 512 << 10;
inline constexpr uint64_t kStillBandBytesIdle = 4 << 20;

// The conversion of a still picture fed by a decoder band by band (DecodeInBands), so that the decoded
// picture is never held whole: the plan is made when the decoder gives the size, each band goes through the
// resampler as it comes, and Finish encodes. Its answer is ConvertStill's for the whole picture.
class StillConversion : public BandSink {
 public:
  // band_bytes 0: kStillBandBytes, or kStillBandBytesIdle while the pool has idle threads.
  StillConversion(int64_t width, int64_t height, std::string_view fit, ComputePool* pool,
                  uint64_t band_bytes = 0);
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

  int64_t width_, height_;
  std::string fit_;
  ComputePool* pool_;
  uint64_t band_bytes_;
  StillOperation op_;
  std::optional<Error> failure_;
  std::optional<EncoderMemory> encoder_memory_;
  std::unique_ptr<WebPStripes> encoder_;  // declared before the resampler, whose sink feeds it
  std::optional<BandResampler> resampler_;
  std::optional<Result<std::vector<uint8_t>>> encoded_;  // a picture that already is the encoder's input
  bool encode_whole_ = false;
  std::chrono::steady_clock::duration taken_{};
};

// Whether StillConversion takes the picture in bands for this request: not at its own size (an RGBA picture
// is encoded as it is), nor for a plan along y alone (its taps reach across bands).
bool StillTakesBands(int64_t src_w, int64_t src_h, int64_t width, int64_t height, std::string_view fit);

// Resamples (spread over `pool`, null for the calling thread alone) and encodes. A null picture (a failed
// load) or an empty result is the bad-arguments error.
Result<std::vector<uint8_t>> ConvertStill(const Picture* picture, int64_t width, int64_t height,
                                          std::string_view fit, ComputePool* pool);
