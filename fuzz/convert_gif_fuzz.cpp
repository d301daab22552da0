// GIF to animated WebP: any bytes give WebP bytes or an error. The output is checked to be a WebP file.
#include <cstdlib>
#include <cstring>

#include "models/animation/convert_gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<std::vector<uint8_t>> webp = ConvertGif({data, size});
  if (webp.ok() && (webp->size() < 12 || std::memcmp(webp->data(), "RIFF", 4) != 0 ||
                    std::memcmp(webp->data() + 8, "WEBP", 4) != 0)) {
    std::abort();
  }
  return 0;
}
