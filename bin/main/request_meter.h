// The figures of one image request, from the handler's start to its answer: in flight meanwhile, then its
// total time and its count by group and status. A request whose handler faulted counts in neither.
#pragma once

#include <chrono>
#include <string_view>

#include "models/metrics/metrics.h"

class RequestMeter {
 public:
  explicit RequestMeter(std::string_view path) : path_(path), start_(std::chrono::steady_clock::now()) {
    metrics::RequestStarted();
  }
  ~RequestMeter() {
    metrics::RequestEnded();
    if (status_ == 0) return;
    metrics::ObserveStage(metrics::Stage::kTotal, std::chrono::steady_clock::now() - start_);
    metrics::CountRequest(GroupOf(path_), status_);
  }
  RequestMeter(const RequestMeter&) = delete;
  RequestMeter& operator=(const RequestMeter&) = delete;

  void Answered(int status) { status_ = status; }

 private:
  // "/img/ad/12.jpg" -> "ad"; the metrics fold every word they do not know into one.
  static std::string_view GroupOf(std::string_view path) {
    constexpr std::string_view prefix = "/img/";
    if (!path.starts_with(prefix)) return {};
    path.remove_prefix(prefix.size());
    return path.substr(0, path.find('/'));
  }

  std::string_view path_;  // the request's, which outlives the handler
  std::chrono::steady_clock::time_point start_;
  int status_ = 0;
};
