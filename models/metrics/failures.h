// The kinds of failure the service logs and counts (imageserver_failures_total{kind}): each kind is one log
// line, whose leading text is here and nowhere else, so that the line and the counter cannot drift apart.
// LogFailure (failure_log.h) writes the line and counts it; the listener's own two (accept, panic) are
// counted by the observer that bin/main registers with the listener.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace metrics {

enum class Failure : uint8_t {
  kDatabaseHandle,  // the database handle could not be made from the settings
  kRoute,           // the path does not fit the route
  kLookup,          // the lookup failed
  kDownload,        // a download failed before its answer
  kRead,            // a bucket object could not be read, or a GIF body broke off
  kDecode,          // the source is not a picture we read
  kConvert,         // the conversion failed
  kAccept,          // accepting a connection failed for a while (the listener's line)
  kPanic,           // a fault escaped a request (the listener's line)
};

struct FailureLine {
  std::string_view text;  // the log line's leading text
  std::string_view kind;  // the metric's label
};

// By Failure, in its order.
inline constexpr std::array<FailureLine, 9> kFailureLines = {{
    {"连接数据库失败", "database_handle"},
    {"URL 格式错误", "route"},
    {"获取图片失败", "lookup"},
    {"下载图片失败", "download"},
    {"读取图片失败", "read"},
    {"解码图像失败", "decode"},
    {"转换图片失败", "convert"},
    {"http: Accept error", "accept"},
    {"http: panic serving", "panic"},
}};

constexpr std::string_view FailureText(Failure failure) {
  return kFailureLines[static_cast<size_t>(failure)].text;
}

}  // namespace metrics
