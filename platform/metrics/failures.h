// The failure log lines and the `kind` each one counts under in imageserver_failures_total: an entry whose
// message starts with the text is one failure of that kind.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace metrics {

struct FailureLine {
  std::string_view text;
  std::string_view kind;
};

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

// The index in kFailureLines of the line `message` is, if any.
std::optional<size_t> FailureLineOf(std::string_view message);

}  // namespace metrics
