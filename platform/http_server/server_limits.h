// The listener's limits on one connection: sizes and times that end it, with the defaults the service runs.
#pragma once

#include <chrono>
#include <cstddef>

// The request line and the header fields of one request together, at most (beyond: 431, close).
inline constexpr std::size_t kMaxRequestHeadBytes = (std::size_t{1} << 20) + 4096;
// A request head must be complete this long after the listener starts waiting for its first byte.
inline constexpr std::chrono::seconds kRequestHeadTimeout{60};
// A request body (or the rest of one) that brings no byte for this long: the connection is closed.
inline constexpr std::chrono::seconds kRequestBodyTimeout{60};
// An answer the client takes no byte of for this long: the connection is closed.
inline constexpr std::chrono::seconds kResponseWriteTimeout{60};
// A keep-alive connection with no new request for this long is closed.
inline constexpr std::chrono::seconds kIdleConnectionTimeout{120};
// After the listener closes a connection it still drains the client's unread bytes for this long, so that
// the client reads the last answer instead of a reset.
inline constexpr std::chrono::milliseconds kLingeringCloseTimeout{500};
// TCP keep-alive probes on accepted connections: first after this idle time, then at this interval.
inline constexpr std::chrono::seconds kTcpKeepAlivePeriod{15};
// The stack trace in a "http: panic serving" log entry, at most.
inline constexpr std::size_t kPanicTraceMaxBytes = 65536;

struct HttpServerLimits {
  std::chrono::steady_clock::duration request_head_timeout = kRequestHeadTimeout;
  std::chrono::steady_clock::duration idle_connection_timeout = kIdleConnectionTimeout;
  std::chrono::steady_clock::duration request_body_timeout = kRequestBodyTimeout;
  std::chrono::steady_clock::duration response_write_timeout = kResponseWriteTimeout;
};
