/*
 * Builds log lines in memory and sends them to standard error. An entry is put together first,
 * prefix, escaped text and closing line feed, and then handed to WriteAll, which alone touches the
 * descriptor and takes the write mutex, so formatting never holds up other threads. The position
 * switch is the other shared state, an atomic read while a prefix is built. The duration formatter
 * works earlier, while a message is still being joined from its items.
 */
#include "platform/core/log.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/core/utf8.h"

namespace logging {
namespace {

std::atomic<bool> g_source_position{false};
std::mutex g_write_mutex;

// The result is a view into `path` and lives only as long as that does; a path without a slash
// comes back whole.
std::string_view BaseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void WriteAll(std::string_view bytes) {
  std::lock_guard lock(g_write_mutex);
  // write(2) may take only part of the bytes, so the rest goes out in further calls under the same
  // hold of the lock.
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal came before anything was written, so the same bytes are tried again; any other
      // error drops what is left without telling the caller.
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void EnableSourcePosition() { g_source_position = true; }
bool SourcePositionEnabled() { return g_source_position; }

std::string Prefix(const SourceLocation& where) {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as "2026/12".
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string prefix = stamp;
  if (g_source_position) {
    prefix += BaseName(where.file_name());
    prefix += ':';
    prefix += std::to_string(where.line());
    prefix += ": ";
  }
  return prefix;
}

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto append_hex = [&](std::string_view bytes) {
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
      out.append(escape, sizeof escape);
    }
  };
  // ASCII controls, and every byte that starts something other than printable ASCII: those are looked at.
  const auto needs_a_look = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte >= 0x7f;
  };
  size_t i = 0;
  while (i < text.size()) {
    // A run of printable ASCII is copied with one append; the loop stops only at bytes that need a
    // decision.
    const size_t plain = static_cast<size_t>(
        std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), needs_a_look) - text.begin());
    out.append(text.substr(i, plain - i));
    i = plain;
    if (i == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      append_hex(text.substr(i, 1));
      ++i;
      continue;
    }
    uint32_t code_point = 0;
    // A well-formed sequence is kept or escaped as a whole, so its continuation bytes are never
    // judged alone as C1 bytes.
    const size_t length = DecodeUtf8(text, i, code_point);
    if (length == 0) {
      // Not UTF-8: a lone byte of the C1 range is still a control to a terminal that reads 8-bit codes.
      if (byte <= 0x9f)
        append_hex(text.substr(i, 1));
      else
        out += text[i];
      ++i;
      continue;
    }
    // C1 controls (U+0080-U+009F, CSI and NEL among them) and the line and paragraph separators.
    if (code_point <= 0x9f || code_point == 0x2028 || code_point == 0x2029)
      append_hex(text.substr(i, length));
    else
      out.append(text.substr(i, length));
    i += length;
  }
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

void Write(std::string_view message, const SourceLocation& where) {
  std::string entry = Prefix(where);
  AppendEscaped(entry, message);
  entry += '\n';
  WriteAll(entry);
}

void WriteWithLines(std::string_view message, std::string_view lines, const SourceLocation& where) {
  const std::string prefix = Prefix(where);
  std::string entries = prefix;
  AppendEscaped(entries, message);
  entries += '\n';
  while (!lines.empty()) {
    const size_t end = std::min(lines.find('\n'), lines.size());
    entries += prefix;
    AppendEscaped(entries, lines.substr(0, end));
    entries += '\n';
    // Steps over the line feed too, but not past the end: "a\nb" leaves "b", then nothing. A final
    // line feed therefore adds no empty entry, while an empty line in the middle gives one with
    // the prefix alone.
    lines.remove_prefix(std::min(end + 1, lines.size()));
  }
  WriteAll(entries);
}

void WriteRaw(std::string_view line) {
  // Only one line feed is taken off; another one before it is escaped like any control.
  if (line.ends_with('\n')) line.remove_suffix(1);
  std::string escaped = Escaped(line);
  escaped += '\n';
  WriteAll(escaped);
}

void AppendItem(std::string& out, std::chrono::nanoseconds duration) {
  using namespace std::chrono;
  auto ns = duration.count();
  char text[64];
  // Whole units are tried before fractions at each size, so 2'000'000'000 gives "2s" and
  // 1'500'000'000 gives "1.5s". Zero divides evenly and prints as "0s".
  if (ns % 1'000'000'000 == 0) {
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(ns / 1'000'000'000));
  } else if (ns >= 1'000'000'000) {
    // %g keeps six significant digits: 1'234'567'891 ns prints as "1.23457s".
    std::snprintf(text, sizeof text, "%gs", static_cast<double>(ns) / 1e9);
  } else if (ns % 1'000'000 == 0) {
    std::snprintf(text, sizeof text, "%lldms", static_cast<long long>(ns / 1'000'000));
  } else if (ns >= 1'000'000) {
    std::snprintf(text, sizeof text, "%gms", static_cast<double>(ns) / 1e6);
  } else if (ns >= 1000) {
    std::snprintf(text, sizeof text, "%gµs", static_cast<double>(ns) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%lldns", static_cast<long long>(ns));
  }
  out += text;
}

}  // namespace logging
