#include "models/image/still_convert.h"

#include <new>
#include <string>

#include "models/image/webp_encode.h"
#include "platform/core/compute_pool.h"

uint64_t StillConversionBytes(const StillOperation& op) {
  if (op.plan.empty() || op.plan.width() > kWebPLargestSide || op.plan.height() > kWebPLargestSide) return 0;
  const uint64_t out = static_cast<uint64_t>(op.plan.width()) * static_cast<uint64_t>(op.plan.height()) * 4;
  const bool both =
      op.plan.scaled_width != op.plan.source.width && op.plan.scaled_height != op.plan.source.height;
  const uint64_t mid =
      both ? static_cast<uint64_t>(op.plan.width()) * static_cast<uint64_t>(op.plan.source.height) * 4 : 0;
  return mid + out + 2 * out;
}

StillConversion::StillConversion(const StillPlan& plan, ComputePool* pool, uint64_t band_bytes)
    : plan_(plan), pool_(pool), band_bytes_(band_bytes) {}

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
    resampler_.emplace(op.plan, pool_);
  } catch (const std::bad_alloc&) {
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
      encoded_ = EncodeWebP(band.row(0), band.width(), rows, band.stride());
    } else if (resampler_) {
      resampler_->Take(band, first, rows);
    }
  } catch (const std::bad_alloc&) {
    failure_ = NotEnoughMemory();
    resampler_.reset();
  }
  taken_ += std::chrono::steady_clock::now() - start;
}

Result<std::vector<uint8_t>> StillConversion::Finish() {
  if (failure_) return *failure_;
  if (encoded_) return std::move(*encoded_);
  if (!resampler_) return Error{kWebPBadArguments};
  try {
    const WorkingPicture out = resampler_->Finish();
    resampler_.reset();
    return EncodeWebP(out.pixels.data(), out.width, out.height, out.stride());
  } catch (const std::bad_alloc&) {
    return NotEnoughMemory();
  }
}

Result<std::vector<uint8_t>> ConvertStill(const Picture* picture, const StillRequest& request,
                                          ComputePool* pool) {
  if (picture == nullptr) return Error{kWebPBadArguments};
  StillConversion conversion(PlanStill(request, picture->width(), picture->height()), pool);
  conversion.Begin(picture->width(), picture->height(), picture->kind());
  conversion.Take(*picture, 0, picture->height());
  return conversion.Finish();
}
