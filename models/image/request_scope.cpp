/*
 * Gives up a request that queued too long: one log line, one count under its cost class, then both
 * flags set.
 */
#include "models/image/request_scope.h"

#include <cstdio>
#include <string>

#include "models/metrics/metrics.h"

namespace {

// One decimal place: 1500 ms gives "1.5 s".
std::string Seconds(std::chrono::steady_clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
  return text;
}

}  // namespace

void RequestScope::Shed(std::string_view stage, std::chrono::steady_clock::duration waited, CostClass cost) {
  // With no queue_limit set, the limit is printed as "0.0 s".
  Log("排队超时", std::string(stage) + ": waited " + Seconds(waited) + ", limits.queue_seconds " +
                      Seconds(queue_limit.value_or(std::chrono::steady_clock::duration{})) + ", " +
                      CostClassName(cost) + " work");
  metrics::CountShed(cost);
  stopped = true;
  shed = true;
}
