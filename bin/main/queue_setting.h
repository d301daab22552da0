// limits.queue_seconds: how long a request may wait for room in the memory budget or for a compute thread
// before it is answered 503. Absent: requests wait as long as it takes.
#pragma once

#include <chrono>
#include <optional>

// Reads the configuration store; a value that is not a positive whole number of seconds is logged
// ("配置项无效 <error>") and the limit stays off.
std::optional<std::chrono::seconds> ChooseQueueLimit();
