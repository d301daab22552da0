// The process log: one line per entry on standard error, each written whole with one write(2) under a lock.
//
//   Log("Server is stopping: no new connections; waiting up to", limit, "for", busy, "requests in flight");
//
// writes "2026/12/21 01:02:03 graceful_stop.cpp:23: Server is stopping: no new connections; waiting up to
// 30s for 2 requests in flight". Items are
// joined by single blanks; texts print as they are, errors as their message, numbers in decimal and lists
// as their elements between square brackets ("[]" when empty). Until EnableSourcePosition() is called (the
// start-up does it right after loading the configuration) entries carry the date and time only.
//
// Messages hold values from outside (request paths, stored references, the texts of other servers), so
// every line is escaped on its way out (AppendEscaped): no value can end its entry early, write a line
// that looks like one of ours, or send a terminal control sequence. Every line on standard error starts
// with the date and time, except the few that WriteRaw writes.
#pragma once

#include <chrono>
#include <concepts>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/result.h"

namespace logging {

// std::source_location where the library has it; clang 14 (the fuzzing build) lacks the builtin that
// libstdc++'s needs, so there the same two fields come from __builtin_FILE and __builtin_LINE.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    return SourceLocation(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  constexpr SourceLocation(const char* file, unsigned line) : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};
#endif

void EnableSourcePosition();
bool SourcePositionEnabled();

// Appends `text` with each control written as "\xHH" per byte: the bytes below 0x20 and 0x7F (a line feed
// as "\x0a"), the C1 controls U+0080-U+009F and the separators U+2028, U+2029 in UTF-8 (U+009B as
// "\xc2\x9b"), and the bytes 0x80-0x9F that are not part of well-formed UTF-8. Every other byte (other
// UTF-8, other broken UTF-8, blanks, backslashes) as it is.
void AppendEscaped(std::string& out, std::string_view text);
std::string Escaped(std::string_view text);

// Writes one finished entry: the prefix, then the message escaped.
void Write(std::string_view message, const SourceLocation& where);
// Writes an entry followed by one more entry for each line of `lines` (a stack trace, one frame a line),
// every one with the same prefix and escaped, in one write(2), so that no other entry comes between them.
void WriteWithLines(std::string_view message, std::string_view lines,
                    const SourceLocation& where = SourceLocation::current());
// Writes one line to standard error without any prefix, escaped, under the same lock as the log entries.
// A final line feed in `line` ends it; one is added when it is missing.
void WriteRaw(std::string_view line);
// Formats the prefix of an entry written now ("2026/12/21 01:02:03 " or with "file.cpp:12: ").
std::string Prefix(const SourceLocation& where);

inline void AppendItem(std::string& out, std::string_view text) { out += text; }
inline void AppendItem(std::string& out, const char* text) { out += text; }
inline void AppendItem(std::string& out, const std::string& text) { out += text; }
inline void AppendItem(std::string& out, const Error& error) { out += error.text; }
template <std::integral T>
void AppendItem(std::string& out, T value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else {
    out += std::to_string(value);
  }
}
void AppendItem(std::string& out, std::chrono::nanoseconds duration);  // 5ms, 1s, 1.5s
template <class Rep, class Period>
requires(!std::is_same_v<std::chrono::duration<Rep, Period>, std::chrono::nanoseconds>) void AppendItem(
    std::string& out, std::chrono::duration<Rep, Period> duration) {
  AppendItem(out, std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}
template <class T>
void AppendItem(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    AppendItem(out, list[i]);
  }
  out += ']';
}

template <class... Items>
std::string Join(const Items&... items) {
  std::string message;
  bool first = true;
  ((first ? void() : void(message += ' '), first = false, AppendItem(message, items)), ...);
  return message;
}

}  // namespace logging

template <class... Items>
struct Log {
  explicit Log(const Items&... items,
               const logging::SourceLocation& where = logging::SourceLocation::current()) {
    logging::Write(logging::Join(items...), where);
  }
};
template <class... Items>
Log(const Items&...) -> Log<Items...>;
