// An in-process listener on 127.0.0.1 (port 0) run by three threads, with a test handler that records what
// it is given, and the process log (standard error) redirected to a temporary file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/http_server/http_server.h"
#include "tests/core/stderr_capture.h"
#include "tests/http_server/raw_client.h"

class ServerTest : public ::testing::Test {
 protected:
  using Behaviour = std::function<asio::awaitable<void>(const ServerRequest&, ServerResponse&)>;

  virtual HttpServerLimits Limits() const { return {}; }

  void SetUp() override {
    server_ = std::make_unique<HttpServer>(
        io_, "/img/",
        [this](const ServerRequest& request, ServerResponse& response) -> asio::awaitable<void> {
          if (record_seen_) {
            std::lock_guard lock(mutex_);
            seen_.push_back(request);
          }
          if (behaviour_) {
            co_await behaviour_(request, response);
          } else {
            response.SetHeader("Content-Type", "text/plain");
            response.body = "handled " + request.method + " " + request.path;
          }
        },
        Limits());
    auto opened = server_->Open(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    asio::co_spawn(io_, server_->Serve(), asio::detached);
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void TearDown() override {
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  unsigned short port() const { return server_->port(); }

  std::vector<ServerRequest> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // One request on a connection of its own.
  std::optional<RawResponse> Exchange(const std::string& bytes, bool head = false) {
    RawClient client(port());
    if (!client.Send(bytes)) return std::nullopt;
    return client.Read(head);
  }

  StderrCapture log_;
  Behaviour behaviour_;      // set before the first request; the default answers 200 "handled METHOD PATH"
  bool record_seen_ = true;  // false: Seen() stays empty (for tests that weigh what requests hold)
  asio::io_context io_;
  std::unique_ptr<HttpServer> server_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::vector<ServerRequest> seen_;
};
