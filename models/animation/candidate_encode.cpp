#include "models/animation/candidate_encode.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "models/animation/change_rect.h"
#include "models/animation/lossless_encode_bytes.h"
#include "platform/core/thread_heap.h"

namespace {

// What libwebp's progress reports (between the stages of an encode) check: whether to go on, and what the
// encode holds by then. The heap is this thread's; with two-thread trials the other thread runs half of
// the trials, each holding about what one of this thread's holds, so what is seen here counts twice.
struct Progress {
  const EncodeStop* stop;
  const EncoderGrowth* growth;
  std::optional<int64_t> start;  // this thread's heap when the encode began (empty: not measured)
  int64_t factor = 1;

  static int Report(int /*percent*/, const WebPPicture* picture) {
    auto* self = static_cast<Progress*>(picture->user_data);
    if ((*self->stop)()) return 0;
    if (!self->start || !*self->growth) return 1;
    const std::optional<int64_t> now = ThreadHeapBytes();
    if (!now) return 1;
    return (*self->growth)(static_cast<uint64_t>(std::max<int64_t>(*now - *self->start, 0) * self->factor))
               ? 1
               : 0;
  }
};

// Ties the output buffer to the scope, so the early return after a failed encode frees it too.
struct MemoryWriter {
  MemoryWriter() { WebPMemoryWriterInit(&writer); }
  ~MemoryWriter() { WebPMemoryWriterClear(&writer); }
  WebPMemoryWriter writer;
};

}  // namespace

std::shared_ptr<const EncodedCandidate> EncodeCandidate(const CandidateId& id, const CandidateInput& input,
                                                        const WebPConfig& config, const EncodeStop& stop,
                                                        const EncoderGrowth& growth,
                                                        const std::function<void(uint64_t)>& expect) {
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
  Progress progress{&stop, &growth, std::nullopt, config.thread_level > 0 ? 2 : 1};
  if (growth || expect) {
    // The most the encoder may hold: libwebp allocates its histograms between two progress reports and
    // holds them for as long as they take to cluster, so the heap read at the reports comes late.
    const uint64_t bound =
        LosslessEncodeBytes(rect.width, rect.height, config.thread_level > 0,
                            FitsPalette(picture->argb, static_cast<uint64_t>(rect.width) * rect.height));
    if (expect) expect(bound);
    if (growth) progress.start = ThreadHeapBytes();
    // Without the allocator's counters that bound is all that is known of it.
    if (growth && !progress.start && !growth(bound)) return nullptr;
  }
  picture->progress_hook = &Progress::Report;
  picture->user_data = &progress;
  if (!WebPEncode(&config, picture.get())) return nullptr;
  result->webp.assign(memory.writer.mem, memory.writer.mem + memory.writer.size);
  return result;
}
