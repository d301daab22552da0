// GIF to animated WebP: any bytes give WebP bytes or an error. The output is checked to be a WebP file.
#include <cstdlib>
#include <cstring>

#include "models/animation/convert_gif.h"

// Encoding time grows with canvas × frames (lossless, method 6): a 5 × 37176 canvas takes seconds. Larger
// canvases only measure libwebp, so the fuzzer stays with small ones and spends its time on the reading.
constexpr unsigned kMaxFuzzCanvasPixels = 1 << 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 10 &&
      unsigned(data[6] | data[7] << 8) * unsigned(data[8] | data[9] << 8) > kMaxFuzzCanvasPixels) {
    return 0;
  }
  Result<std::vector<uint8_t>> webp = ConvertGif({data, size});
  if (webp.ok() && (webp->size() < 12 || std::memcmp(webp->data(), "RIFF", 4) != 0 ||
                    std::memcmp(webp->data() + 8, "WEBP", 4) != 0)) {
    std::abort();
  }
  return 0;
}
