/*
 * Updates the process-wide Store from the request path: each call returns at once unless Enable
 * has run, then turns its enum, group or status into an index and changes the figure found there.
 * No lock is taken, and the relaxed atomics order nothing else between threads.
 */
#include "models/metrics/metrics.h"

#include "models/metrics/store.h"

namespace metrics {

Store& TheStore() {
  // Built on the first call, which the language makes happen once even when threads race for it.
  static Store store;
  return store;
}

void Enable() { TheStore().enabled.store(true, std::memory_order_relaxed); }
bool Enabled() { return TheStore().enabled.load(std::memory_order_relaxed); }

void ObserveStage(Stage stage, std::chrono::steady_clock::duration duration) {
  if (!Enabled()) return;
  TheStore().stages[static_cast<size_t>(stage)].histogram.Observe(
      std::chrono::duration<double>(duration).count());
}

void CountRequest(std::string_view group, int status) {
  if (!Enabled()) return;
  // The loop stops at the last entry without comparing it, so "user" gives 1 and an unknown name
  // gives 4, "other".
  size_t g = 0;
  while (g + 1 < kGroups.size() && kGroups[g] != group) ++g;
  // Keeps the index below within the table: 600 is counted as 500, at index 400.
  if (status < kMinStatus || status > kMaxStatus) status = 500;
  TheStore().requests[g][static_cast<size_t>(status - kMinStatus)].fetch_add(1, std::memory_order_relaxed);
}

// Enable has to come before the first request, or an end is subtracted whose start was never
// added.
void RequestStarted() {
  if (Enabled()) TheStore().in_flight.fetch_add(1, std::memory_order_relaxed);
}
void RequestEnded() {
  if (Enabled()) TheStore().in_flight.fetch_sub(1, std::memory_order_relaxed);
}

void CountSourceBytes(Source source, size_t bytes) {
  if (!Enabled()) return;
  TheStore().source_bytes[static_cast<size_t>(source)].value.fetch_add(bytes, std::memory_order_relaxed);
}

void ObserveAdmissionWait(double seconds) {
  if (Enabled()) TheStore().admission_wait.histogram.Observe(seconds);
}

void CountFailure(Failure failure) {
  if (Enabled())
    TheStore().failures[static_cast<size_t>(failure)].value.fetch_add(1, std::memory_order_relaxed);
}

void ObserveQueueWait(Wait wait, CostClass cost, std::chrono::steady_clock::duration waited) {
  if (!Enabled()) return;
  TheStore().queue_waits[static_cast<size_t>(wait)][static_cast<size_t>(cost)].histogram.Observe(
      std::chrono::duration<double>(waited).count());
}

void CountShed(CostClass cost) {
  if (Enabled()) TheStore().sheds[static_cast<size_t>(cost)].value.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace metrics
