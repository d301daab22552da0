#include "models/image/webp_lossy.h"

#include <webp/encode.h>

#include <algorithm>
#include <new>

#include "platform/core/thread_heap.h"

namespace {

// libwebp's output written into a vector, which is the result: no second buffer of the file's size and no
// copy. The first thing the lossy encoder writes is the RIFF header, which holds the size of the whole file,
// so the vector is sized once, exactly, there (libwebp's own memory writer doubles its buffer, holding up to
// three times the file while it copies).
struct VectorWriter {
  std::vector<uint8_t> bytes;
  bool out_of_memory = false;

  static int Write(const uint8_t* data, size_t size, const WebPPicture* pic) {
    auto* self = static_cast<VectorWriter*>(pic->custom_ptr);
    try {
      // "RIFF", then the size of what follows the first 8 bytes, little-endian.
      if (self->bytes.empty() && size >= 8 && data[0] == 'R' && data[1] == 'I' && data[2] == 'F' &&
          data[3] == 'F') {
        const uint64_t riff =
            data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<uint64_t>(data[7]) << 24);
        self->bytes.reserve(riff + 8);
      }
      self->bytes.insert(self->bytes.end(), data, data + size);
    } catch (const std::bad_alloc&) {
      self->out_of_memory = true;
      return 0;
    }
    return 1;
  }
};

// What libwebp's progress reports (every percent of the work) tell `growth`: the heap this thread holds
// more than when the encode began. (libwebp encodes on the calling thread alone: thread_level 0.)
// What is asked for is the growth so far and as much again as since the last report: the token buffer grows
// about evenly from one report to the next.
struct Progress {
  const EncoderGrowth* growth;
  int64_t start;
  int64_t last = 0;

  static int Report(int /*percent*/, const WebPPicture* pic) {
    auto* self = static_cast<Progress*>(pic->user_data);
    const std::optional<int64_t> now = ThreadHeapBytes();
    if (!now) return 1;
    const int64_t more = std::max<int64_t>(*now - self->start, 0);
    const int64_t ahead = std::max<int64_t>(more - self->last, 0);
    self->last = more;
    return (*self->growth)(static_cast<uint64_t>(more + ahead)) ? 1 : 0;
  }
};

}  // namespace

Result<std::vector<uint8_t>> EncodeLossyPicture(WebPPicture* pic, const EncoderGrowth& growth) {
  // WebPEncodeRGBA's settings: the default preset at quality 100, lossy.
  WebPConfig config;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 100.0f)) return Error{kWebPEncodingFailed};
  config.lossless = 0;
  VectorWriter writer;
  pic->writer = &VectorWriter::Write;
  pic->custom_ptr = &writer;
  Progress progress{&growth, 0};
  if (growth) {
    // The alpha plane's encoding reports no progress while it runs: what it may hold is asked first.
    if (!growth(pic->a != nullptr ? WebPAlphaEncodeBytes(pic->width, pic->height) : 0))
      return Error{kWebPEncodingFailed};
    if (const std::optional<int64_t> now = ThreadHeapBytes()) {
      progress.start = *now;
      pic->progress_hook = &Progress::Report;
      pic->user_data = &progress;
    }
  }
  const int ok = WebPEncode(&config, pic);
  pic->progress_hook = nullptr;
  if (writer.out_of_memory || pic->error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
      pic->error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
    throw std::bad_alloc();
  if (!ok) return Error{kWebPEncodingFailed};
  return std::move(writer.bytes);
}
