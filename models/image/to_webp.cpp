#include "models/image/image.h"

// The WebP encoders are not part of this build yet: every conversion fails, so that no request is answered
// as a success without a picture.
asio::awaitable<Result<std::vector<uint8_t>>> Image::ToWebP(int64_t, int64_t, std::string, ComputePool&) {
  co_return Error{"WebP conversion is not available in this build yet"};
}
