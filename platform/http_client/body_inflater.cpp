#include "platform/http_client/body_inflater.h"

#include <algorithm>
#include <cctype>

BodyInflater::BodyInflater() {
  // 32 + the largest window: the zlib or the gzip wrapper, whichever the data starts with.
  ready_ = inflateInit2(&stream_, 32 + MAX_WBITS) == Z_OK;
  if (!ready_) error_ = "cannot start inflating";
}

BodyInflater::~BodyInflater() {
  if (ready_) inflateEnd(&stream_);
}

bool BodyInflater::Undoes(std::string_view content_encoding) {
  std::string name;
  for (char c : content_encoding) {
    if (c != ' ' && c != '\t') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name == "gzip" || name == "x-gzip" || name == "deflate";
}

BodyInflater::Step BodyInflater::Inflate(std::string_view input, char* output, size_t capacity) {
  if (!ready_ || ended_ || !error_.empty() || input.empty() || capacity == 0) return {};
  // zlib's sizes are 32-bit: one step takes at most that much either way.
  const auto in = static_cast<uInt>(std::min<size_t>(input.size(), 1u << 30));
  const auto out = static_cast<uInt>(std::min<size_t>(capacity, 1u << 30));
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream_.avail_in = in;
  stream_.next_out = reinterpret_cast<Bytef*>(output);
  stream_.avail_out = out;
  const int status = inflate(&stream_, Z_NO_FLUSH);
  Step step{in - stream_.avail_in, out - stream_.avail_out};
  if (status == Z_STREAM_END) {
    ended_ = true;  // anything after the compressed stream is left unread
  } else if (status != Z_OK && status != Z_BUF_ERROR) {
    error_ = stream_.msg != nullptr ? stream_.msg : "invalid compressed data";
  }
  return step;
}
