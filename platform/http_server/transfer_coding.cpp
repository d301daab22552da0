/*
 * Finds how a request's body is framed from its Transfer-Encoding values, in three passes: split
 * the values into names and check their syntax, look up each name, then check the count and place
 * of chunked. That order decides which verdict wins: a malformed list is faulty even if it also
 * names an unknown coding, and an unknown coding is reported before a misplaced chunked. The names
 * are views into the caller's values, so nothing is copied.
 */
#include "platform/http_server/transfer_coding.h"

#include <boost/beast/core/string.hpp>

namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

std::string_view TrimWhitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsKnownTransferCoding(std::string_view name) {
  for (std::string_view known : {"chunked", "gzip", "deflate", "compress", "x-gzip", "x-compress"}) {
    if (boost::beast::iequals(name, known)) return true;
  }
  return false;
}

}  // namespace

BodyFraming JudgeTransferEncoding(const std::vector<std::string_view>& values, bool has_content_length,
                                  unsigned version) {
  if (values.empty()) return BodyFraming::kNoTransferCoding;
  // Comes before any parsing, so even a well-formed "chunked" is refused here.
  if (version < 11 || has_content_length) return BodyFraming::kFaulty;

  // Each element is a coding name, perhaps with parameters after ";". Empty elements do not count.
  std::vector<std::string_view> names;
  bool chunked_has_parameters = false;
  for (const std::string_view value : values) {
    std::string_view rest = value;
    while (true) {
      const size_t comma = rest.find(',');
      // Without a further comma, substr takes the whole rest: "gzip, chunked" gives "gzip", then
      // "chunked".
      const std::string_view element = TrimWhitespace(rest.substr(0, comma));
      if (!element.empty()) {
        const size_t semicolon = element.find(';');
        const std::string_view name = TrimWhitespace(element.substr(0, semicolon));
        if (!IsToken(name)) return BodyFraming::kFaulty;
        if (semicolon != std::string_view::npos && boost::beast::iequals(name, "chunked")) {
          chunked_has_parameters = true;
        }
        names.push_back(name);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (names.empty()) return BodyFraming::kFaulty;
  for (std::string_view name : names) {
    if (!IsKnownTransferCoding(name)) return BodyFraming::kUnknownCoding;
  }
  // "chunked, gzip" fails on its last name, "chunked, chunked" on a count of 2, and "chunked;a=1"
  // on the parameter flag.
  size_t chunked = 0;
  for (std::string_view name : names) {
    if (boost::beast::iequals(name, "chunked")) ++chunked;
  }
  // chunked takes no parameters, and is applied once, last.
  if (chunked != 1 || !boost::beast::iequals(names.back(), "chunked") || chunked_has_parameters) {
    return BodyFraming::kFaulty;
  }
  return BodyFraming::kChunked;
}
