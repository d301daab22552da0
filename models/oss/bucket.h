// A handle on one bucket of the object storage: its own storage client (endpoint, key pair, HTTP transport
// with a connection pool of its own) and the bucket name. Made per load, used once, dropped.
//
//   Bucket bucket = GetBucket(io, "tarnel-image2");
//   Result<ObjectBody> object = co_await bucket.GetObject("a/b.png");
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "models/oss/endpoint.h"
#include "models/oss/object_body.h"
#include "platform/core/asio.h"
#include "platform/core/result.h"
#include "platform/http_client/http_client.h"

struct StorageSettings {
  std::string endpoint;
  std::string access_id;
  std::string access_secret;  // never written to a log line or an error text
};

class Bucket {
 public:
  // A handle that could not be made: every read returns `failure`.
  Bucket(asio::io_context& io, Error failure);
  // A handle on a digested endpoint; the name is checked again by every read.
  Bucket(asio::io_context& io, Endpoint endpoint, StorageSettings settings, std::string name);
  Bucket(Bucket&&) noexcept;
  Bucket& operator=(Bucket&&) noexcept;
  ~Bucket();

  // One signed GET of the object. An error when the request failed or the service refused it; a body that
  // broke off after the answer's head is the bytes so far with `read_error` set.
  // `admit_body` and `cancel` are handed to the transfer (HttpRequest).
  asio::awaitable<Result<ObjectBody>> GetObject(
      std::string key, std::function<bool(size_t, std::function<void()>)> admit_body = {},
      CancelSignal* cancel = nullptr);

  const std::string& name() const { return name_; }

 private:
  asio::io_context* io_;
  std::optional<Error> failure_;
  Endpoint endpoint_;
  StorageSettings settings_;
  std::string name_;
  std::unique_ptr<HttpClient> client_;  // made by the first read
};

// The options of the storage client's transport: no proxy, no connection shared with any other handle.
HttpClientOptions StorageTransportOptions();

// The client from explicit settings: the endpoint's parse error or the bucket name's rule error on failure.
Result<Bucket> OpenBucket(asio::io_context& io, StorageSettings settings, std::string bucketName);

// The client from oss.endpoint, oss.accessID and oss.accessKey of the configuration store. An endpoint that
// does not parse or a name that breaks a rule ends the process through HandleError. A key that is absent or
// holds no scalar gives a handle in the failed state, whose reads return that error.
Bucket GetBucket(asio::io_context& io, std::string bucketName);

// Writes "Error: <text>\n" (escaped as a log line is) to standard output with write(2) and ends the process
// at once with status 255.
[[noreturn]] void HandleError(const Error& error);
