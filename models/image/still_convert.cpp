#include "models/image/still_convert.h"

#include <new>
#include <string>

#include "models/image/webp_encode.h"
#include "models/image/webp_stripes.h"
#include "platform/core/compute_pool.h"

uint64_t StillConversionBytes(const StillOperation& op) {
  if (op.plan.empty() || op.plan.width() > kWebPLargestSide || op.plan.height() > kWebPLargestSide) return 0;
  const bool both =
      op.plan.scaled_width != op.plan.source.width && op.plan.scaled_height != op.plan.source.height;
  const uint64_t mid =
      both ? static_cast<uint64_t>(op.plan.width()) * static_cast<uint64_t>(op.plan.source.height) * 4 : 0;
  return mid + WebPEncoderBytes(op.plan.width(), op.plan.height());
}

StillConversion::StillConversion(const StillPlan& plan, ComputePool* pool, uint64_t band_bytes)
    : plan_(plan), pool_(pool), band_bytes_(band_bytes) {}

StillConversion::~StillConversion() = default;

Error StillConversion::NotEnoughMemory() const {
  return Error{"not enough memory for a " + std::to_string(plan_.op.plan.width()) + "x" +
               std::to_string(plan_.op.plan.height()) + " picture"};
}

uint64_t StillConversion::Begin(int width, int height, PictureKind kind) {
  if (band_bytes_ == 0) {
    const bool idle = pool_ != nullptr && pool_->Runnable() == 0 && pool_->Busy() < pool_->ThreadsForPasses();
    band_bytes_ = idle ? kStillBandBytesIdle : kStillBandBytes;
  }
  if (!plan_.IsFor(width, height)) plan_ = PlanStill(plan_.request, width, height);
  const StillOperation& op = plan_.op;
  // The decoder still runs to its end: its errors come first. The bands go nowhere.
  if (op.plan.empty()) {
    failure_ = Error{kWebPBadArguments};
    return band_bytes_;
  }
  // A side libwebp cannot encode fails there anyway; refusing it first never allocates it.
  if (op.plan.width() > kWebPLargestSide || op.plan.height() > kWebPLargestSide) {
    failure_ = Error{kWebPEncodingFailed};
    return band_bytes_;
  }
  // An 8-bit straight RGBA source at its own size already is the encoder's input: whole, as one band.
  if (op.unchanged && kind == PictureKind::kRGBA8) {
    encode_whole_ = true;
    return 0;
  }
  try {
    // The result goes to the encoder's planes in stripes: the whole RGBA result never exists.
    encoder_ =
        std::make_unique<WebPStripes>(static_cast<int>(op.plan.width()), static_cast<int>(op.plan.height()));
    resampler_.emplace(op.plan, pool_, WebPStripeRows(op.plan.width()),
                       [this](const WorkingPicture& stripe, int rows) {
                         encoder_->Add(stripe.row(0), stripe.stride(), rows);
                       });
  } catch (const std::bad_alloc&) {
    encoder_.reset();
    failure_ = NotEnoughMemory();
    return band_bytes_;
  }
  // The plan's banding; a picture at its own size that is not the encoder's input is copied band by band
  // too (its plan reserved the whole decode: a header does not tell the kind the decoder gives).
  return plan_.takes_bands || op.unchanged ? band_bytes_ : 0;
}

void StillConversion::Take(const Picture& band, int first, int rows) {
  if (failure_) return;
  const auto start = std::chrono::steady_clock::now();
  try {
    if (encode_whole_) {
      encoded_ = Encoded(EncodeWebP(band.row(0), band.width(), rows, band.stride(), Growth()));
    } else if (resampler_) {
      resampler_->Take(band, first, rows);
    }
  } catch (const std::bad_alloc&) {
    failure_ = NotEnoughMemory();
    resampler_.reset();
    encoder_.reset();
  }
  taken_ += std::chrono::steady_clock::now() - start;
}

Result<std::vector<uint8_t>> StillConversion::Finish() {
  if (failure_) return *failure_;
  if (encoded_) return std::move(*encoded_);
  if (!resampler_) return Error{kWebPBadArguments};
  try {
    resampler_->Finish();
    resampler_.reset();
    Result<std::vector<uint8_t>> webp = Encoded(encoder_->Finish(Growth()));
    encoder_.reset();
    return webp;
  } catch (const std::bad_alloc&) {
    resampler_.reset();
    encoder_.reset();
    return NotEnoughMemory();
  }
}

EncoderGrowth StillConversion::Growth() {
  return encoder_memory_ ? encoder_memory_->Growth() : EncoderGrowth{};
}

Result<std::vector<uint8_t>> StillConversion::Encoded(Result<std::vector<uint8_t>> webp) {
  if (!encoder_memory_) return webp;
  encoder_memory_->GiveBack();
  if (!webp && encoder_memory_->refusal()) return *encoder_memory_->refusal();
  return webp;
}

Result<std::vector<uint8_t>> ConvertStill(const Picture* picture, const StillRequest& request,
                                          ComputePool* pool) {
  if (picture == nullptr) return Error{kWebPBadArguments};
  StillConversion conversion(PlanStill(request, picture->width(), picture->height()), pool);
  conversion.Begin(picture->width(), picture->height(), picture->kind());
  conversion.Take(*picture, 0, picture->height());
  return conversion.Finish();
}
