#include "platform/core/log.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace logging {
namespace {

std::atomic<bool> g_source_position{false};
std::mutex g_write_mutex;
std::atomic<void (*)(std::string_view)> g_observer{nullptr};

std::string_view BaseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void WriteAll(std::string_view bytes) {
  std::lock_guard lock(g_write_mutex);
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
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

void ObserveEntries(void (*observer)(std::string_view)) { g_observer = observer; }

void Write(std::string_view message, const SourceLocation& where) {
  if (auto* observer = g_observer.load(std::memory_order_relaxed)) observer(message);
  std::string entry = Prefix(where);
  entry += message;
  if (entry.empty() || entry.back() != '\n') entry += '\n';
  WriteAll(entry);
}

void WriteRaw(std::string_view line) { WriteAll(line); }

void AppendItem(std::string& out, std::chrono::nanoseconds duration) {
  using namespace std::chrono;
  auto ns = duration.count();
  char text[64];
  if (ns % 1'000'000'000 == 0) {
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(ns / 1'000'000'000));
  } else if (ns >= 1'000'000'000) {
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
