#include "models/animation/candidate_encode.h"

#include <cstring>

#include "models/animation/change_rect.h"

namespace {

// libwebp calls this between the stages of an encode; returning 0 abandons it.
int KeepGoing(int /*percent*/, const WebPPicture* picture) {
  return !(*static_cast<const EncodeStop*>(picture->user_data))();
}

struct MemoryWriter {
  MemoryWriter() { WebPMemoryWriterInit(&writer); }
  ~MemoryWriter() { WebPMemoryWriterClear(&writer); }
  WebPMemoryWriter writer;
};

}  // namespace

std::shared_ptr<const EncodedCandidate> EncodeCandidate(const CandidateId& id, const CandidateInput& input,
                                                        const WebPConfig& config, const EncodeStop& stop) {
  const ArgbImage& canvas = *input.canvas;
  const Rect& rect = id.rect;
  OwnedPicture picture;
  picture->width = rect.width;
  picture->height = rect.height;
  picture->use_argb = 1;
  if (!WebPPictureAlloc(picture.get())) return nullptr;
  // WebPPictureAlloc packs the rows (stride = width), as MakeUnchangedTransparent expects.
  for (int y = 0; y < rect.height; ++y) {
    std::memcpy(picture->argb + static_cast<size_t>(y) * rect.width, canvas.Row(rect.top + y) + rect.left,
                sizeof(uint32_t) * rect.width);
  }
  auto result = std::make_shared<EncodedCandidate>();
  if (id.beneath != Beneath::kIgnored) {
    BaseCanvas base{input.previous.get(), id.beneath == Beneath::kPreviousDisposed ? id.disposed : Rect{}};
    result->blend = CanBlend(base, canvas, rect);
    if (result->blend) MakeUnchangedTransparent(base, rect, picture->argb);
  }
  MemoryWriter memory;
  picture->writer = WebPMemoryWrite;
  picture->custom_ptr = &memory.writer;
  picture->progress_hook = KeepGoing;
  picture->user_data = const_cast<EncodeStop*>(&stop);
  if (!WebPEncode(&config, picture.get())) return nullptr;
  result->webp.assign(memory.writer.mem, memory.writer.mem + memory.writer.size);
  return result;
}
