#include <memory>

#include "models/animation/convert_gif.h"
#include "models/image/image.h"
#include "models/image/still_convert.h"
#include "platform/core/compute_pool.h"
#include "platform/metrics/metrics.h"

namespace {

Result<std::vector<uint8_t>> Convert(const Image& image, int64_t width, int64_t height,
                                     const std::string& fit, ComputePool& compute) {
  if (image.format == "gif") return ConvertGif(image.data, &compute);
  return ConvertStill(image.image ? &*image.image : nullptr, width, height, fit, &compute);
}

}  // namespace

asio::awaitable<Result<std::vector<uint8_t>>> Image::ToWebP(int64_t width, int64_t height, std::string fit,
                                                            ComputePool& compute) {
  const metrics::StageTimer convert(metrics::Stage::kConvert);
  // All of the CPU work runs on the pool; the resampler spreads its passes over the same pool.
  // The result crosses the pool boundary on the heap: GCC 12 misreads a Result held in the coroutine frame
  // as freeing a non-heap pointer.
  // A still picture is taken before new requests' decodes: a request that holds a decoded picture finishes
  // first. An animation can take seconds, so animations share at most half of the pool.
  auto webp = co_await compute.Run(
      [&] {
        return std::make_unique<Result<std::vector<uint8_t>>>(Convert(*this, width, height, fit, compute));
      },
      format == "gif" ? ComputeUrgency::kLong : ComputeUrgency::kContinue);
  co_return std::move(*webp);
}
