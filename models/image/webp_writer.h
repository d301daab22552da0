// libwebp's output written straight into a std::vector, which is the result: no second buffer of the file's
// size and no copy. The first thing libwebp's lossy encoder writes is the RIFF header, which holds the size
// of the whole file, so the vector is sized once, exactly, there (libwebp's own memory writer doubles its
// buffer, holding up to three times the file while it copies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct WebPPicture;

class WebPVectorWriter {
 public:
  // Makes `pic` write here (its writer and custom_ptr); this object must outlive the encode.
  void Attach(WebPPicture* pic);
  // Whether a write failed for want of memory (the encode then fails too).
  bool out_of_memory() const { return out_of_memory_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  static int Write(const uint8_t* data, size_t size, const WebPPicture* pic);
  std::vector<uint8_t> bytes_;
  bool out_of_memory_ = false;
};
