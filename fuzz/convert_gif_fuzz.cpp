// GIF to animated WebP: any bytes give WebP bytes or an error. The output is checked to be a WebP file, and
// the walk of the GIF's blocks (which classes its work before admission) to have counted the images the
// conversion read.
#include <cstdlib>
#include <cstring>
#include <optional>

#include "models/animation/convert_gif.h"
#include "models/animation/encoder_tuning.h"
#include "models/animation/gif_frame_walk.h"
#include "models/animation/parallel_assembler.h"

// Encoding time grows with canvas × frames (lossless, method 6): a 5 × 37176 canvas takes seconds. Larger
// canvases only measure libwebp, so the fuzzer stays with small ones and spends its time on the reading.
constexpr unsigned kMaxFuzzCanvasPixels = 1 << 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 10 &&
      unsigned(data[6] | data[7] << 8) * unsigned(data[8] | data[9] << 8) > kMaxFuzzCanvasPixels) {
    return 0;
  }
  const std::optional<GifFrameWalk> walk = WalkGifFrames({data, size});
  AssemblyFigures figures;
  Result<std::vector<uint8_t>> webp =
      ConvertGifTuned({data, size}, {}, static_cast<ComputePool*>(nullptr), &figures);
  if (webp.ok() && (webp->size() < 12 || std::memcmp(webp->data(), "RIFF", 4) != 0 ||
                    std::memcmp(webp->data() + 8, "WEBP", 4) != 0)) {
    std::abort();
  }
  if (webp.ok() && (!walk || walk->frames != figures.images)) std::abort();
  return 0;
}
