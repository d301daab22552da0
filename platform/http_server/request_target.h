// Reading a request target (origin, absolute, authority or asterisk form) into the path and the raw query,
// and the path helpers of the listener's redirects.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/result.h"

struct RequestTarget {
  bool asterisk = false;  // the target "*"
  std::string path;       // percent escapes undone; empty for an authority-form CONNECT target
  std::string raw_query;  // after the first "?", as sent
};

// Fails for a target that is none of the forms, or whose path has a broken percent escape.
Result<RequestTarget> ParseRequestTarget(std::string_view method, std::string_view target);

// Undoes %XX escapes ("+" stays "+"); fails on a "%" not followed by two hex digits.
Result<std::string> PercentDecode(std::string_view text);

// The clean form of a path: a leading "/", no runs of slashes, no "." segments, each ".." taking the segment
// before it (never above the root), a trailing slash kept.
std::string CleanPath(std::string_view path);

// A decoded path escaped again for a URL: everything outside the path characters of RFC 3986 as %XX.
std::string EscapePath(std::string_view path);

// Text made safe inside an HTML attribute or element.
std::string HtmlEscape(std::string_view text);
