#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "models/animation/conversion_memory.h"
#include "models/animation/convert_gif.h"
#include "models/image/byte_view.h"
#include "models/image/decode/decode.h"
#include "models/image/image.h"
#include "models/image/request_scope.h"
#include "models/image/still_convert.h"
#include "models/image/still_plan.h"
#include "models/image/webp_encode.h"
#include "models/image/work_cost.h"
#include "models/metrics/failure_log.h"
#include "models/metrics/metrics.h"
#include "platform/core/compute_pool.h"
#include "platform/core/log.h"
#include "platform/core/memory_budget.h"

namespace {

using WebP = Result<std::vector<uint8_t>>;

constexpr const char* kClientGone = "the client closed the connection";

// After the pool wait: a client gone meanwhile costs no conversion, and one that goes while it runs stops
// it at its next frame.
Result<std::vector<uint8_t>> ConvertAnimation(const std::vector<uint8_t>& gif, ComputePool& compute,
                                              RequestScope* scope) {
  if (scope == nullptr) return ConvertGif(gif, &compute);
  if (scope->StopIfGone("before converting")) return Error{kClientGone};
  auto webp = ConvertGif(gif, GifWork{.pool = &compute, .gone = scope->gone, .memory = &scope->memory});
  if (!webp && webp.error().text == kGifClientGone) {
    scope->Stopped("between frames");
    return Error{kClientGone};
  }
  return webp;
}

Result<std::vector<uint8_t>> Convert(const Image& image, const StillRequest& request, ComputePool& compute,
                                     RequestScope* scope) {
  if (image.format == "gif") return ConvertAnimation(image.data, compute, scope);
  return ConvertStill(image.image ? &*image.image : nullptr, request, &compute);
}

// Whether the decoder (or the GIF converter) refuses this header above the pixel limit before it allocates
// anything: then there is nothing to reserve.
bool AbovePixelLimit(const PictureHeader& header) {
  return CheckPictureSize("", static_cast<uint64_t>(std::max<int64_t>(header.width, 0)),
                          static_cast<uint64_t>(std::max<int64_t>(header.height, 0)))
      .has_value();
}

// What the animation holds besides its bytes, from its logical screen: its canvases, one encoder and the
// output (more only as the budget lends it, see conversion_memory.h).
uint64_t GifBytes(const PictureHeader& header, size_t gif_bytes) {
  return ConversionBytes(static_cast<int>(header.width), static_cast<int>(header.height), gif_bytes);
}

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The refusal of work that could never be admitted: what it needs against the whole budget, in MiB.
Error AboveTheBudget(uint64_t need, uint64_t budget) {
  return Error{"needs " + std::to_string((need + kMiB - 1) / kMiB) +
               " MiB of memory, more than the whole budget of " + std::to_string(budget / kMiB) + " MiB"};
}

// Where a compute task that starts finds its request: gone, waited too long, or to be run.
bool StopsAtThreadStart(RequestScope* scope, std::chrono::steady_clock::time_point posted, CostClass cost) {
  if (scope == nullptr) return false;
  const auto waited = std::chrono::steady_clock::now() - posted;
  metrics::ObserveQueueWait(metrics::Wait::kCompute, cost, waited);
  if (scope->StopIfGone("while waiting for a compute thread")) return true;
  if (scope->TooLong(waited)) {
    scope->Shed("while waiting for a compute thread", waited, cost);
    return true;
  }
  return false;
}

}  // namespace

asio::awaitable<Result<std::vector<uint8_t>>> Image::ToWebP(int64_t width, int64_t height, Fit fit,
                                                            ComputePool& compute, RequestScope* scope) {
  const StillRequest request{width, height, fit};
  CostClass cost = CostClass::kSmall;
  if (scope != nullptr) {
    if (scope->StopIfGone("before converting")) co_return Error{kClientGone};
    // The decoder's bands and the conversion's buffers together, from the header: once in, the request
    // decodes and converts without waiting again. The header tells the work's class too.
    const uint64_t body = undecoded.size();
    uint64_t need = 0;
    if (format == "gif") {
      const std::optional<PictureHeader> header = ReadPictureHeader(data);
      if (header && !AbovePixelLimit(*header)) need = GifBytes(*header, data.size());
      // Its frames count as much as its canvas: a small one of many frames can take seconds.
      cost = GifCostClass(data);
    }
    // A still's plan is made here, once, from its header; with none readable (or one the decoder refuses
    // for its size) the conversion makes it from the decoder's size, and nothing is reserved for it.
    std::string_view detected;
    StillPlan plan{request};
    if (!undecoded.empty()) {
      detected = DetectFormat(BytesOf(undecoded));
      const std::optional<PictureHeader> header = ReadPictureHeader(detected, BytesOf(undecoded));
      if (header && !AbovePixelLimit(*header)) {
        plan = PlanStill(request, *header);
        need = plan.reserve_bytes;
        cost = plan.cost;
      }
      // A GIF under another name is converted as an animation below.
      if (detected == "gif") cost = GifCostClass(BytesOf(undecoded));
    }
    // Work that could never fit is refused now rather than run alone, stopping everyone else meanwhile.
    const uint64_t budget = scope->memory.budget().budget();
    if (need > 0 && scope->memory.bytes() + need > budget)
      co_return AboveTheBudget(scope->memory.bytes() + need, budget);
    // A large body that turned out small work (or the reverse) waits with its own class from here on.
    scope->memory.SetClass(cost);
    if (need > 0) {
      const auto asked = std::chrono::steady_clock::now();
      Result<void> admitted = co_await scope->memory.Grow(need, scope->gone, scope->queue_limit);
      if (!admitted && admitted.error().code == MemoryBudget::Reservation::kTimedOut) {
        scope->Shed("while waiting for memory", std::chrono::steady_clock::now() - asked, cost);
        co_return Error{kClientGone};
      }
      if (!admitted) {
        scope->Stopped("while waiting for memory");
        co_return Error{kClientGone};
      }
    }
    if (!undecoded.empty()) {
      // The decoded rows go straight into the resampler, band by band: the picture is never held whole.
      const auto posted = std::chrono::steady_clock::now();
      auto webp = co_await compute.Run(
          [&] {
            if (StopsAtThreadStart(scope, posted, cost)) return std::make_unique<WebP>(Error{kClientGone});
            const auto start = std::chrono::steady_clock::now();
            if (detected == "gif") {
              // A GIF under a name that does not end in ".gif": loaded as a still (its first frame, the
              // format "gif", no raw bytes), then dispatched by its format as every source is, to ConvertGif.
              // It is never resized, so it is decoded whole and no band reaches the resampler.
              Decoded decoded = Decode(BytesOf(undecoded));
              metrics::ObserveStage(metrics::Stage::kDecode, std::chrono::steady_clock::now() - start);
              std::string().swap(undecoded);
              scope->memory.ShrinkTo(scope->memory.bytes() - body);
              image = std::move(decoded.picture);
              format = std::move(decoded.format);
              if (decoded.error) LogFailure(metrics::Failure::kDecode, *decoded.error);
              return std::make_unique<WebP>(Convert(*this, request, compute, scope));
            }
            StillConversion conversion(plan, &compute);
            conversion.ChargeEncoderTo(&scope->memory);
            DecodedBands decoded = DecodeInBands(BytesOf(undecoded), conversion);
            const auto decoded_at = std::chrono::steady_clock::now();
            metrics::ObserveStage(metrics::Stage::kDecode, decoded_at - start - conversion.taken());
            std::string().swap(undecoded);
            scope->memory.ShrinkTo(scope->memory.bytes() - body);
            format = std::move(decoded.format);
            if (decoded.error) {
              LogFailure(metrics::Failure::kDecode, *decoded.error);
              return std::make_unique<WebP>(Error{kWebPBadArguments});
            }
            if (scope->StopIfGone("before converting")) return std::make_unique<WebP>(Error{kClientGone});
            auto webp = std::make_unique<WebP>(conversion.Finish());
            metrics::ObserveStage(metrics::Stage::kConvert,
                                  std::chrono::steady_clock::now() - decoded_at + conversion.taken());
            return webp;
          },
          cost == CostClass::kLarge ? ComputeUrgency::kLarge : ComputeUrgency::kNew);
      co_return std::move(*webp);
    }
  }
  const metrics::StageTimer convert(metrics::Stage::kConvert);
  // All of the CPU work runs on the pool; the resampler spreads its passes over the same pool.
  // The result crosses the pool boundary on the heap: GCC 12 misreads a Result held in the coroutine frame
  // as freeing a non-heap pointer.
  // A still picture is taken before new requests' decodes: a request that holds a decoded picture finishes
  // first. An animation can take seconds, so animations share at most half of the pool; a large one waits
  // with large work and leaves small animations a thread of that half.
  const auto posted = std::chrono::steady_clock::now();
  auto webp = co_await compute.Run(
      [&] {
        if (StopsAtThreadStart(scope, posted, cost)) return std::make_unique<WebP>(Error{kClientGone});
        return std::make_unique<WebP>(Convert(*this, request, compute, scope));
      },
      format != "gif"             ? ComputeUrgency::kContinue
      : cost == CostClass::kLarge ? ComputeUrgency::kLargeLong
                                  : ComputeUrgency::kLong);
  co_return std::move(*webp);
}
