// The service's own figures for operators: counters and histograms that the request path updates and the
// operator listener writes out (see exposition.h). Updating one is a relaxed atomic add on a value of its
// own, and nothing at all until Enable() is called (the start-up does it when metrics.listen is set).
//
//   metrics::StageTimer lookup(metrics::Stage::kLookup);
//   Result<std::string> content = co_await db.GetImageContent(group, id);
//   lookup.Stop();                                    // or at the end of the scope
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "models/metrics/failures.h"
#include "models/metrics/stages.h"
#include "platform/core/cost_class.h"

namespace metrics {

// Counting starts here; before, every update below returns at once.
void Enable();
bool Enabled();

void ObserveStage(Stage stage, std::chrono::steady_clock::duration duration);

// Times a stage from its construction to Stop() or its end, whichever comes first.
class StageTimer {
 public:
  explicit StageTimer(Stage stage) : stage_(stage), start_(std::chrono::steady_clock::now()) {}
  ~StageTimer() { Stop(); }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    ObserveStage(stage_, std::chrono::steady_clock::now() - start_);
  }

 private:
  Stage stage_;
  std::chrono::steady_clock::time_point start_;
  bool stopped_ = false;
};

// One image request answered. `group` is the path's group; anything but a known group counts as "other",
// so the number of series stays fixed whatever clients ask for.
void CountRequest(std::string_view group, int status);

// Image requests being handled right now.
void RequestStarted();
void RequestEnded();

// Bytes of source pictures received (a body as it arrived, also when it broke off).
void CountSourceBytes(Source source, size_t bytes);

// One wait for admission to the memory budget, in seconds, observed by the budget once a request is let in
// (a request that never waited observes 0).
void ObserveAdmissionWait(double seconds);

// One failure line written (failures.h; LogFailure writes the line and counts it).
void CountFailure(Failure failure);

// One such wait, by the work's cost class (a wait that did not happen observes 0).
void ObserveQueueWait(Wait wait, CostClass cost, std::chrono::steady_clock::duration waited);
// One request given up after waiting longer than its queue limit.
void CountShed(CostClass cost);

}  // namespace metrics
