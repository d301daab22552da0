#include "models/animation/convert_gif.h"
#include "models/image/image.h"
#include "models/image/still_convert.h"
#include "platform/core/compute_pool.h"

asio::awaitable<Result<std::vector<uint8_t>>> Image::ToWebP(int64_t width, int64_t height, std::string fit,
                                                            ComputePool& compute) {
  // All of the CPU work runs on the pool; the resampler spreads its passes over the same pool.
  co_return co_await compute.Run([&]() -> Result<std::vector<uint8_t>> {
    if (format == "gif") return ConvertGif(data);
    return ConvertStill(image ? &*image : nullptr, width, height, fit, &compute);
  });
}
