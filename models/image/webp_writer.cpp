/*
 * Collects an encode's output in a vector: Attach points the picture at the static Write, which
 * finds its object again through custom_ptr.
 */
#include "models/image/webp_writer.h"

#include <webp/encode.h>

#include <new>

void WebPVectorWriter::Attach(WebPPicture* pic) {
  pic->writer = &WebPVectorWriter::Write;
  pic->custom_ptr = this;
}

int WebPVectorWriter::Write(const uint8_t* data, size_t size, const WebPPicture* pic) {
  auto* self = static_cast<WebPVectorWriter*>(pic->custom_ptr);
  try {
    // "RIFF", then the size of what follows the first 8 bytes, little-endian.
    if (self->bytes_.empty() && size >= 8 && data[0] == 'R' && data[1] == 'I' && data[2] == 'F' &&
        data[3] == 'F') {
      const uint64_t riff =
          data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<uint64_t>(data[7]) << 24);
      // A size field of 1000 reserves 1008 bytes, so the inserts that follow need not reallocate.
      self->bytes_.reserve(riff + 8);
    }
    self->bytes_.insert(self->bytes_.end(), data, data + size);
  } catch (const std::bad_alloc&) {
    // The exception must not unwind through libwebp's C frames; returning 0 stops the encode
    // instead.
    self->out_of_memory_ = true;
    return 0;
  }
  return 1;
}
