#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "models/animation/convert_gif.h"
#include "models/image/decode/decode.h"
#include "models/image/image.h"
#include "models/image/request_scope.h"
#include "models/image/still_convert.h"
#include "models/image/webp_encode.h"
#include "models/image/work_cost.h"
#include "platform/core/compute_pool.h"
#include "platform/core/log.h"
#include "platform/core/memory_budget.h"
#include "platform/metrics/metrics.h"

namespace {

using WebP = Result<std::vector<uint8_t>>;

constexpr const char* kClientGone = "the client closed the connection";

Result<std::vector<uint8_t>> Convert(const Image& image, int64_t width, int64_t height,
                                     const std::string& fit, ComputePool& compute) {
  if (image.format == "gif") return ConvertGif(image.data, &compute);
  return ConvertStill(image.image ? &*image.image : nullptr, width, height, fit, &compute);
}

std::span<const uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// What the animation holds besides its bytes: a few canvases of the logical screen and the encoder's.
uint64_t GifBytes(const std::optional<PictureHeader>& header) {
  return header ? static_cast<uint64_t>(header->width) * static_cast<uint64_t>(header->height) * 16 : 0;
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

asio::awaitable<Result<std::vector<uint8_t>>> Image::ToWebP(int64_t width, int64_t height, std::string fit,
                                                            ComputePool& compute, RequestScope* scope) {
  CostClass cost = CostClass::kSmall;
  if (scope != nullptr) {
    if (scope->StopIfGone("before converting")) co_return Error{kClientGone};
    // The decoder's bands and the conversion's buffers together, from the header: once in, the request
    // decodes and converts without waiting again. The header tells the work's class too.
    const uint64_t body = undecoded.size();
    uint64_t need = 0;
    if (format == "gif") {
      // A canvas above the limit is refused by the converter before it allocates: nothing to reserve.
      const std::optional<PictureHeader> header = ReadPictureHeader(data);
      if (header && !CheckPictureSize("", static_cast<uint64_t>(std::max<int64_t>(header->width, 0)),
                                      static_cast<uint64_t>(std::max<int64_t>(header->height, 0)))) {
        need = GifBytes(header);
        cost = AnimationCostClass(header->width, header->height);
      }
    }
    if (!undecoded.empty()) {
      // A header above the pixel limit is refused by the decoder before it allocates: nothing to reserve.
      const std::optional<PictureHeader> header = ReadPictureHeader(BytesOf(undecoded));
      if (header && !CheckPictureSize("", static_cast<uint64_t>(std::max<int64_t>(header->width, 0)),
                                      static_cast<uint64_t>(std::max<int64_t>(header->height, 0)))) {
        need = (StillTakesBands(header->width, header->height, width, height, fit)
                    ? BandedDecodeBytes(*header, kStillBandBytesIdle)
                    : header->decode_bytes) +
               StillConversionBytes(header->width, header->height, width, height, fit);
        cost = StillCostClass(header->width, header->height, width, height, fit);
      }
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
            StillConversion conversion(width, height, fit, &compute);
            DecodedBands decoded = DecodeInBands(BytesOf(undecoded), conversion);
            const auto decoded_at = std::chrono::steady_clock::now();
            metrics::ObserveStage(metrics::Stage::kDecode, decoded_at - start - conversion.taken());
            std::string().swap(undecoded);
            scope->memory.ShrinkTo(scope->memory.bytes() - body);
            format = std::move(decoded.format);
            if (decoded.error) {
              Log("解码图像失败", *decoded.error);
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
  // first. An animation can take seconds, so animations share at most half of the pool.
  const auto posted = std::chrono::steady_clock::now();
  auto webp = co_await compute.Run(
      [&] {
        if (StopsAtThreadStart(scope, posted, cost)) return std::make_unique<WebP>(Error{kClientGone});
        return std::make_unique<WebP>(Convert(*this, width, height, fit, compute));
      },
      format == "gif" ? ComputeUrgency::kLong : ComputeUrgency::kContinue);
  co_return std::move(*webp);
}
