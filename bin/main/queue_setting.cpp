#include "bin/main/queue_setting.h"

#include "models/config/config.h"
#include "platform/core/log.h"

namespace {

constexpr const char* kQueueKey = "limits.queue_seconds";
// A day: beyond it a limit means nothing a client would still wait for, and the timers stay in range.
constexpr int64_t kLongestQueueSeconds = 86400;

}  // namespace

std::optional<std::chrono::seconds> ChooseQueueLimit() {
  if (!ConfigLookup(kQueueKey)) return std::nullopt;
  Result<int64_t> seconds = ConfigInteger(kQueueKey);
  if (!seconds || *seconds <= 0 || *seconds > kLongestQueueSeconds) {
    Log("配置项无效", std::string(kQueueKey) + " must be a whole number of seconds from 1 to " +
                          std::to_string(kLongestQueueSeconds) + "; requests wait as long as it takes");
    return std::nullopt;
  }
  return std::chrono::seconds(*seconds);
}
