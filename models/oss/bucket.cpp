/*
 * Turns a bucket name and an object key into one signed HTTP GET, and the answer into an object or
 * an error. OpenBucket parses the endpoint and checks the name before it builds a handle.
 * GetObject checks the name again, signs the request, sends it through the handle's own HttpClient
 * and leaves the reading of the answer to ObjectFromAnswer. A handle built from an Error keeps it
 * in failure_, and its reads end there.
 */
#include "models/oss/bucket.h"

#include <chrono>
#include <utility>

#include "models/oss/bucket_name.h"
#include "models/oss/object_answer.h"
#include "models/oss/object_url.h"
#include "models/oss/request_headers.h"
#include "models/oss/signing.h"
#include "platform/core/http_date.h"

Bucket::Bucket(asio::io_context& io, Error failure) : io_(&io), failure_(std::move(failure)) {}

Bucket::Bucket(asio::io_context& io, Endpoint endpoint, StorageSettings settings, std::string name)
    : io_(&io), endpoint_(std::move(endpoint)), settings_(std::move(settings)), name_(std::move(name)) {}

Bucket::Bucket(Bucket&&) noexcept = default;
Bucket& Bucket::operator=(Bucket&&) noexcept = default;
Bucket::~Bucket() = default;

HttpClientOptions StorageTransportOptions() {
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(30);
  options.stall_timeout = std::chrono::seconds(60);
  options.tcp_keepalive = std::chrono::seconds(30);
  options.max_requests = 10;
  options.use_environment_proxy = false;
  options.accept_gzip = false;
  options.reuse_connections = false;
  options.idle_connection_lifetime = std::chrono::seconds(50);
  options.verify_tls = true;
  return options;
}

// The coroutine reads members through `this` and `cancel` is a bare pointer, so the handle and the
// signal must outlive the awaited call.
asio::awaitable<Result<ObjectBody>> Bucket::GetObject(
    std::string key, std::function<bool(size_t, std::function<void()>)> admit_body, CancelSignal* cancel) {
  // Must come first: a failed handle has an empty name_, so the name check below would hide the
  // stored error behind a length error.
  if (failure_) co_return *failure_;
  if (key.empty()) co_return Error{"object name is empty"};
  if (Result<void> name_ok = CheckBucketName(name_); !name_ok) co_return name_ok.error();

  SignedRequestParts parts;
  parts.verb = "GET";
  // One string serves the signed parts and the Date header; reading the clock twice could give two
  // different seconds.
  parts.date = HttpDate(std::chrono::system_clock::now());
  parts.resource = "/" + name_ + "/" + key;
  HttpRequest request;
  request.url = ObjectUrl(endpoint_, name_, key);
  request.headers = {{"Date", parts.date}, {"User-Agent", ClientUserAgent()}};
  request.headers.push_back(
      {"Authorization", AuthorizationV1(settings_.access_id, settings_.access_secret, parts)});
  request.admit_body = std::move(admit_body);
  request.cancel = cancel;

  if (!client_) client_ = std::make_unique<HttpClient>(*io_, StorageTransportOptions());
  Result<HttpResponse> answer = co_await client_->Get(std::move(request));
  if (!answer) co_return answer.error();
  co_return ObjectFromAnswer(std::move(answer).value());
}

Result<Bucket> OpenBucket(asio::io_context& io, StorageSettings settings, std::string bucketName) {
  // When endpoint and name are both bad, the endpoint's error is the one returned.
  Result<Endpoint> endpoint = ParseEndpoint(settings.endpoint);
  if (!endpoint) return endpoint.error();
  if (Result<void> name_ok = CheckBucketName(bucketName); !name_ok) return name_ok.error();
  return Bucket(io, std::move(endpoint).value(), std::move(settings), std::move(bucketName));
}
