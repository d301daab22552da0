// One GET on one libcurl easy handle: its options, the reading of response heads and body, and the result.
// A Transfer knows nothing of sockets or the event loop; the client drives it through its multi handle.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/http_client/body_inflater.h"
#include "platform/http_client/http_messages.h"
#include "platform/http_client/proxy_environment.h"

class Transfer {
 public:
  // Checks the URL (absolute http or https only) and the headers, and sets up the easy handle.
  static Result<std::unique_ptr<Transfer>> Create(const HttpClientOptions& options,
                                                  const ProxyEnvironment& proxy, HttpRequest request);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  const HttpRequest& request() const { return request_; }
  // What a paused body calls (from any thread) to go on; set by the client before the transfer starts.
  void SetResume(std::function<void()> resume) { resume_ = std::move(resume); }
  bool https() const { return https_; }
  // Called (on the client's thread) once, when the body is announced or grows beyond large_body_bytes.
  void SetOnLarge(std::function<void()> on_large) { on_large_ = std::move(on_large); }
  bool large() const { return large_; }

  // The outcome once libcurl reports the transfer done with `code`.
  Result<HttpResponse> Finish(CURLcode code);
  // The outcome when the client ends the transfer itself (cancellation, TLS handshake bound, shutdown):
  // like any other failure, an error before the final head and a body error after it.
  Result<HttpResponse> FinishEarly(std::string_view reason);
  // The address guard refused a connection: a transfer that then fails to connect fails with `reason`.
  void Refuse(std::string reason) { refused_ = std::move(reason); }
  // No socket could be opened for a connection (`error` is socket(2)'s errno): named in the failure.
  void SocketFailed(int error) { socket_errno_ = error; }
  // Whether a transfer that ended with `code` failed to connect for want of something on this machine (a
  // descriptor, a local port, kernel memory) rather than by the peer's answer: worth another try. Clears
  // what the attempt left, so that the transfer can be started again.
  bool LocalShortage(CURLcode code);

 private:
  Transfer(const HttpClientOptions& options, HttpRequest request);
  Result<void> Configure(const HttpClientOptions& options, const ProxyEnvironment& proxy,
                         const std::string& url, const std::string& scheme);
  Error Failure(std::string_view detail) const;

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  void HeaderLine(std::string_view line);
  size_t Body(std::string_view bytes);
  size_t InflatedBody(std::string_view bytes);
  enum class Kept { kAll, kPaused, kOverLimit };
  // Keeps body bytes once admit_body granted room for them.
  Kept Keep(std::string_view bytes);
  // Whether the last complete head is the final answer (not interim, not a redirect curl follows).
  bool FinalHeadArrived() const;
  Result<HttpResponse> HeadOrError(Error error);

  HttpRequest request_;
  size_t max_body_bytes_;
  size_t large_body_bytes_;
  int max_requests_;
  std::chrono::seconds stall_timeout_;
  std::string shown_url_;  // the URL as error texts show it (password hidden)
  bool https_ = false;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  // The response being read: the head of the latest answer and the body of the final one.
  HttpResponse response_;
  bool in_head_ = false;
  bool head_complete_ = false;
  bool body_too_large_ = false;
  bool accept_gzip_ = false;
  bool encoding_known_ = false;  // whether the final body's Content-Encoding was looked at
  std::unique_ptr<BodyInflater> inflater_;
  std::string encoding_error_;
  // Inflated here, not by libcurl (body_inflater.h). A paused body is handed over again from the same first
  // byte: `inflated_input_` of them were inflated already, and `waiting_` holds output that awaits room.
  size_t inflated_input_ = 0;
  std::string waiting_;
  std::string refused_;
  int socket_errno_ = 0;
  std::function<void()> resume_;
  std::function<void()> on_large_;
  bool large_ = false;
  // Body bytes handed over since the last yield of a large body (see Body()).
  static constexpr size_t kYieldBytes = 256 << 10;
  size_t since_yield_ = 0;
  size_t body_admitted_ = 0;  // bytes the body may hold, as admit_body granted
};
