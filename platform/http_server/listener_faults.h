// The listener's faults, for whoever counts them: each is also a log line of the listener's own
// ("http: Accept error: ...", "http: panic serving ..."). One observer for the process, registered at start.
#pragma once

#include <cstdint>

enum class ListenerFault : uint8_t {
  kAcceptRetry,  // accepting failed for a while; retried after a pause
  kPanic,        // a fault escaped a request's handler
};

// Must be quick and safe to call from any thread.
void ObserveListenerFaults(void (*observer)(ListenerFault fault));
void ReportListenerFault(ListenerFault fault);
