#include "models/animation/gif_frame_walk.h"

#include <gif_lib.h>

#include "models/animation/gif_memory_reader.h"
#include "models/picture/picture_limits.h"

namespace {

// Reads past the sub-blocks that follow a block giflib just handed out, up to the zero-length one.
template <class Next>
bool SkipSubBlocks(GifByteType* block, Next next) {
  while (block != nullptr) {
    if (next(&block) == GIF_ERROR) return false;
  }
  return true;
}

// Counts the image whose descriptor giflib just read and skips its data. False where the conversion
// would stop: at an image it refuses before decoding, or at data that ends too soon.
bool CountImage(GifFileType* gif, GifFrameWalk& walk) {
  const GifImageDesc& desc = gif->Image;
  int64_t left = desc.Left, top = desc.Top;
  if (walk.frames == 0 && (walk.canvas_width == 0 || walk.canvas_height == 0)) {
    // The first image sizes a canvas the screen does not give, and is placed at its origin.
    walk.canvas_width = desc.Width;
    walk.canvas_height = desc.Height;
    left = top = 0;
  }
  // A canvas without area or above the pixel limit is refused; an empty rectangle means the whole canvas
  // to the conversion, whose reads then fail; one past the canvas is refused as it stands.
  if (walk.canvas_width <= 0 || walk.canvas_height <= 0 || walk.CanvasPixels() > kMaxSourcePixels ||
      desc.Width <= 0 || desc.Height <= 0 || left < 0 || top < 0 || left + desc.Width > walk.canvas_width ||
      top + desc.Height > walk.canvas_height) {
    return false;
  }
  ++walk.frames;
  int code_size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return false;
  return SkipSubBlocks(block, [gif](GifByteType** b) { return DGifGetCodeNext(gif, b); });
}

bool SkipExtension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  return SkipSubBlocks(block, [gif](GifByteType** b) { return DGifGetExtensionNext(gif, b); });
}

}  // namespace

std::optional<GifFrameWalk> WalkGifFrames(std::span<const uint8_t> bytes, uint64_t enough) {
  GifMemoryInput input{bytes, 0};
  GifFilePtr gif = OpenGifFromMemory(input);
  if (!gif) return std::nullopt;
  GifFrameWalk walk;
  walk.canvas_width = gif->SWidth;
  walk.canvas_height = gif->SHeight;
  // Every record consumes input, so the walk ends at the latest when the bytes run out.
  while (walk.frames < enough) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) break;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.get()) == GIF_ERROR) break;
      ForgetSavedImages(gif.get());
      if (!CountImage(gif.get(), walk)) break;
    } else if (type != EXTENSION_RECORD_TYPE || !SkipExtension(gif.get())) {
      break;
    }
  }
  return walk;
}
