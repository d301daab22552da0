/*
 * Splits a request target into decoded path and raw query, and cleans and re-escapes paths for
 * redirects. ParseRequestTarget() strips any scheme and authority, cuts at the first "?" and
 * decodes only the path. CleanPath() works on such a decoded path, EscapePath() turns one back
 * into URL form, and HtmlEscape() prepares text for markup.
 */
#include "platform/http_server/request_target.h"

#include <vector>

#include "platform/core/percent_decoding.h"
#include "platform/core/uri_characters.h"

namespace {

// "scheme://authority" followed by the path and query; returns the length of the scheme and authority.
size_t AbsolutePrefixLength(std::string_view target) {
  size_t i = 0;
  if (target.empty() || !IsUriAlpha(target[0])) return 0;
  while (i < target.size() && IsSchemeChar(target[i])) ++i;
  if (target.substr(i, 3) != "://") return 0;
  size_t end = target.find_first_of("/?", i + 3);
  return end == std::string_view::npos ? target.size() : end;
}

}  // namespace

Result<std::string> PercentDecode(std::string_view text) {
  if (auto decoded = PercentDecode(text, false)) return std::move(*decoded);
  // Name the first malformed escape.
  size_t at = 0;
  // Steps over valid escapes whole: in "/a%20b%zz" `at` goes from 2 to 5, then stops at 6 and the
  // error names "%zz".
  while ((at = text.find('%', at)) != std::string_view::npos) {
    if (at + 2 >= text.size() || HexDigitValue(text[at + 1]) < 0 || HexDigitValue(text[at + 2]) < 0) break;
    at += 3;
  }
  return Error{"invalid URL escape \"" + std::string(text.substr(at, 3)) + "\""};
}

Result<RequestTarget> ParseRequestTarget(std::string_view method, std::string_view target) {
  RequestTarget parsed;
  if (target == "*") {
    parsed.asterisk = true;
    return parsed;
  }
  std::string_view rest = target;
  if (target.empty() || target[0] != '/') {
    if (method == "CONNECT") return parsed;  // authority form "host:port": no path
    size_t prefix = AbsolutePrefixLength(target);
    if (prefix == 0) return Error{"invalid URI for request"};
    rest = target.substr(prefix);
  }
  // Split before decoding, so an escaped "?" stays in the path: "/a%3Fb?c" gives path "/a?b" and
  // query "c".
  size_t question = rest.find('?');
  std::string_view raw_path = rest.substr(0, question);
  if (question != std::string_view::npos) parsed.raw_query = std::string(rest.substr(question + 1));
  auto path = PercentDecode(raw_path);
  if (!path) return path.error();
  parsed.path = std::move(*path);
  return parsed;
}

// "/a//b/../c/" pushes a and b, drops b at "..", pushes c and gives "/a/c/"; an empty path gives
// "/".
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(start, slash - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = slash + 1;
  }
  std::string clean;
  for (std::string_view segment : segments) {
    clean += '/';
    clean += segment;
  }
  if (clean.empty()) return "/";
  // A non-empty result means path had a segment, so back() has a character to read.
  if (path.back() == '/') clean += '/';
  return clean;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // unsigned char keeps c >> 4 within 0 to 15 for bytes above 127: 0xC3 becomes "%C3".
  for (unsigned char c : path) {
    if (IsPathChar(static_cast<char>(c)) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
