// What the HTTP client is asked and answers, and its options: the value types shared by the client and its
// transfers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/cancel_signal.h"
#include "platform/core/result.h"

class AddressGuard;

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds tls_handshake_timeout{10'000};
  std::chrono::seconds tcp_keepalive{30};
  // A transfer that moves no byte for this long fails (covers a stalled head and a stalled body).
  std::chrono::seconds stall_timeout{60};
  // At most this many requests per transfer: the first one and up to (max_requests - 1) redirects.
  int max_requests = 10;
  bool use_environment_proxy = true;  // http_proxy/HTTP_PROXY, https_proxy/HTTPS_PROXY, no_proxy/NO_PROXY
  bool accept_gzip = true;            // ask for gzip and undo it
  bool reuse_connections = true;      // false: every transfer opens and closes its own connection
  std::chrono::seconds idle_connection_lifetime{90};
  long max_idle_connections = 100;
  bool verify_tls = true;
  // A body beyond this size fails the transfer (the bytes so far are kept, see HttpResponse).
  size_t max_body_bytes = size_t{64} << 20;
  // A body announced, or grown, beyond this counts as large on its loop (TransferLoad), which sends new
  // transfers to other loops.
  size_t large_body_bytes = size_t{16} << 20;
  // When set, asked for every connection the client opens (redirects included), on the address connected
  // to; a refused one fails the transfer before a response head, with the guard's reason.
  std::shared_ptr<const AddressGuard> address_guard = nullptr;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

// The code of a body_error whose connection ended (closed or reset by the peer) before the whole body came:
// the one failure of a body that reading it again may cure.
inline constexpr int kBodyCutOff = 1;

struct HttpResponse {
  long status = 0;
  std::string status_line;          // code and reason phrase of the last response, such as "404 Not Found"
  std::vector<HttpHeader> headers;  // of the last response, in arrival order
  std::string body;                 // every body byte received (gzip undone)
  // Set when the transfer broke off after the response head had arrived: the body is then incomplete. Its
  // code is kBodyCutOff when the connection ended under it, else 0.
  std::optional<Error> body_error;

  // The first header of that name (case-insensitive), or nullptr.
  const std::string* Header(std::string_view name) const;
};

struct HttpRequest {
  // Constructors on purpose: GCC 12 destroys an aggregate temporary twice when it is built inside a
  // co_await expression (`co_await client.Get(HttpRequest{url, {}})`); a non-aggregate is safe.
  HttpRequest() = default;
  HttpRequest(std::string url, std::vector<HttpHeader> headers = {})
      : url(std::move(url)), headers(std::move(headers)) {}

  std::string url;
  std::vector<HttpHeader> headers;  // sent in addition to the client's own
  // Room for the body before its bytes are kept: called on the client's thread with the number of bytes
  // the body is about to hold (the announced length when there is one, else a step beyond what it holds).
  // False pauses the transfer until `resume` is called (from any thread); a paused transfer is not
  // counted as stalled. Called again with the same number after resume. Absent: bodies are kept at once.
  std::function<bool(size_t total, std::function<void()> resume)> admit_body;
  // When it fires the transfer ends at once, as a failure "canceled" (an error before the final head, a
  // body error after it). Must outlive the Get.
  CancelSignal* cancel = nullptr;
};
