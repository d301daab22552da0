/*
 * Keeps one process-wide callback in an atomic pointer and runs it on the reporting thread;
 * without one, reports do nothing.
 */
#include "platform/http_server/listener_faults.h"

#include <atomic>

namespace {
std::atomic<void (*)(ListenerFault)> g_observer{nullptr};
}  // namespace

void ObserveListenerFaults(void (*observer)(ListenerFault)) { g_observer = observer; }

void ReportListenerFault(ListenerFault fault) {
  if (auto* observer = g_observer.load(std::memory_order_relaxed)) observer(fault);
}
