// Judging a request's Transfer-Encoding before its body is read, so that the listener and any proxy in
// front of it agree on where the message ends (RFC 9112, section 6).
#pragma once

#include <string_view>
#include <vector>

enum class BodyFraming {
  kNoTransferCoding,  // no Transfer-Encoding: Content-Length (or nothing) frames the body
  kChunked,           // known codings with chunked last, once: the body is read chunk by chunk (the codings
                      // known are chunked, gzip, deflate, compress, x-gzip and x-compress; only chunked is
                      // undone, the others may stand before it since bodies are dropped unread)
  kUnknownCoding,     // a coding this listener does not know: 501, then close
  kFaulty,            // chunked not last, or repeated, an empty or malformed list, a Content-Length beside
                      // it, or any Transfer-Encoding on HTTP/1.0: 400, then close
};

// `values` are the Transfer-Encoding field values in the order they came (several fields form one list).
BodyFraming JudgeTransferEncoding(const std::vector<std::string_view>& values, bool has_content_length,
                                  unsigned version);
