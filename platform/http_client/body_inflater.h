// Undoes a gzip or deflate content encoding piece by piece, so that the caller decides how much to inflate
// before it has room for the output: libcurl's own decoding inflates all of a read from the socket at once,
// and keeps what a paused body could not take in a buffer of its own, outside any budget.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

class BodyInflater {
 public:
  BodyInflater();
  ~BodyInflater();
  BodyInflater(const BodyInflater&) = delete;
  BodyInflater& operator=(const BodyInflater&) = delete;

  // Whether a Content-Encoding value is one this class undoes ("gzip", "x-gzip", "deflate").
  static bool Undoes(std::string_view content_encoding);

  struct Step {
    size_t consumed = 0;  // bytes of the input used
    size_t produced = 0;  // bytes written to the output
  };
  // Inflates from `input` into `output` (at most `capacity` bytes). After an error (see error()) or the
  // end of the compressed stream (ended()) it consumes and produces nothing more.
  Step Inflate(std::string_view input, char* output, size_t capacity);

  bool ended() const { return ended_; }
  // Why the compressed data could not be undone, or empty.
  const std::string& error() const { return error_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
  std::string error_;
};
