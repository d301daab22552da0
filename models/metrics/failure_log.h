// Writing a failure line and counting it, from its kind (failures.h):
//
//   LogFailure(metrics::Failure::kLookup, extension, error);   // "获取图片失败 jpg <error>", counted as
//   lookup
#pragma once

#include "models/metrics/failures.h"
#include "models/metrics/metrics.h"
#include "platform/core/log.h"

template <class... Items>
struct LogFailure {
  explicit LogFailure(metrics::Failure failure, const Items&... items,
                      const logging::SourceLocation& where = logging::SourceLocation::current()) {
    logging::Write(logging::Join(metrics::FailureText(failure), items...), where);
    metrics::CountFailure(failure);
  }
};
template <class... Items>
LogFailure(metrics::Failure, const Items&...) -> LogFailure<Items...>;
