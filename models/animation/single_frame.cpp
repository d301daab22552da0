/*
 * Tests whether a one-frame animation is smaller as a plain still, and swaps the bytes if so.
 * KeepSmallerStill takes the frame out of a mux over the input, DrawFrame decodes it onto a full
 * canvas, and SameImage decides whether an earlier encode can stand in for a new one. The input
 * bytes are replaced only by the final swap.
 */
#include "models/animation/single_frame.h"

#include <webp/decode.h>

#include <algorithm>

#include "models/animation/argb_canvas.h"
#include "models/animation/webp_animation.h"

namespace {

// The frame decoded onto `canvas`, cleared first, at the frame's offsets.
bool DrawFrame(const WebPMuxFrameInfo& frame, WebPPicture& canvas) {
  ClearRect(canvas, Rect{0, 0, canvas.width, canvas.height});
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  const WebPData& image = frame.bitstream;
  if (WebPGetFeatures(image.bytes, image.size, &config.input) != VP8_STATUS_OK) return false;
  // The view shares the canvas's pixels, so decoding into it puts the frame at its offsets; a
  // frame reaching outside the canvas makes this call fail.
  WebPPicture view;
  if (!WebPPictureView(&canvas, frame.x_offset, frame.y_offset, config.input.width, config.input.height,
                       &view)) {
    return false;
  }
  config.output.is_external_memory = 1;
  // On a little-endian machine 32-bit ARGB words lie in memory as B, G, R, A. The picture counts
  // its stride in pixels and the decoder in bytes, hence the factor 4 below.
  config.output.colorspace = MODE_BGRA;
  config.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(view.argb);
  config.output.u.RGBA.stride = view.argb_stride * 4;
  config.output.u.RGBA.size = static_cast<size_t>(config.output.u.RGBA.stride) * view.height;
  return WebPDecode(image.bytes, image.size, &config) == VP8_STATUS_OK;
}

bool SameImage(const WebPPicture& picture, const ArgbImage& image) {
  if (picture.width != image.width || picture.height != image.height) return false;
  for (int y = 0; y < image.height; ++y) {
    const uint32_t* row = picture.argb + static_cast<size_t>(y) * picture.argb_stride;
    if (!std::equal(row, row + image.width, image.Row(y))) return false;
  }
  return true;
}

// WebPMuxGetFrame allocates the bitstream it returns and leaves freeing it to the caller; the
// destructor does so on every return path.
struct FrameData {
  FrameData() { WebPDataInit(&frame.bitstream); }
  ~FrameData() { WebPDataClear(&frame.bitstream); }
  WebPMuxFrameInfo frame{};
};

}  // namespace

bool KeepSmallerStill(WebPData& webp, const WebPConfig& config, const ArgbImage* first,
                      const EncodedCandidate* first_full) {
  // The mux refers to the bytes of webp in place, so they must stay unchanged until the assembly
  // below is done.
  MuxPtr mux(WebPMuxCreate(&webp, /*copy_data=*/0));
  if (!mux) return false;
  FrameData frame;
  if (WebPMuxGetFrame(mux.get(), 1, &frame.frame) != WEBP_MUX_OK) return false;
  if (frame.frame.id != WEBP_CHUNK_ANMF) return true;
  int width = 0, height = 0;
  if (WebPMuxGetCanvasSize(mux.get(), &width, &height) != WEBP_MUX_OK) return false;
  OwnedPicture canvas;
  canvas->width = width;
  canvas->height = height;
  canvas->use_argb = 1;
  if (!WebPPictureAlloc(canvas.get()) || !DrawFrame(frame.frame, *canvas)) return false;

  WebPMemoryWriter memory;
  WebPMemoryWriterInit(&memory);
  struct ClearWriter {
    WebPMemoryWriter& w;
    ~ClearWriter() { WebPMemoryWriterClear(&w); }
  } clear_writer{memory};
  WebPData still;
  // Equal pixels under the same config encode to the same bytes, so the earlier result saves a
  // second encode.
  if (first != nullptr && first_full != nullptr && SameImage(*canvas, *first)) {
    still = {first_full->webp.data(), first_full->webp.size()};
  } else {
    canvas->writer = WebPMemoryWrite;
    canvas->custom_ptr = &memory;
    if (!WebPEncode(&config, canvas.get())) return false;
    still = {memory.mem, memory.size};
  }
  if (WebPMuxSetImage(mux.get(), &still, /*copy_data=*/1) != WEBP_MUX_OK) return false;
  OwnedWebPData smaller;
  if (WebPMuxAssemble(mux.get(), smaller.get()) != WEBP_MUX_OK) return false;
  // On equal sizes the animation stays. After a swap the old bytes belong to smaller, which frees
  // them.
  if (smaller->size < webp.size) std::swap(webp, *smaller);
  return true;
}
