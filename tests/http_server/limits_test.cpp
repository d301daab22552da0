// What one connection may hold: the memory of a head while its request is answered.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/http_server/server_fixture.h"

using namespace std::chrono_literals;

namespace {

// Heap bytes in use, in every arena and in blocks of their own.
size_t HeapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Polls every 10 ms, for 5 s at most.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

}  // namespace

// Twenty requests whose heads are 1 MiB of the shortest fields there are, all held by a handler at once:
// each head costs the heap a small multiple of its size, not the tenfold that a string pair per field did.
TEST_F(ServerTest, HeadsOfManyShortFieldsCostAboutTheirSizeWhileAnswered) {
  if (HeapInUse() == 0) GTEST_SKIP() << "no heap statistics (a sanitizer's allocator)";
  record_seen_ = false;
  constexpr int kClients = 20;
  std::atomic<int> held{0};
  std::atomic<bool> release{false};
  behaviour_ = [&](const ServerRequest& request, ServerResponse& response) -> asio::awaitable<void> {
    ++held;
    asio::steady_timer wait(co_await asio::this_coro::executor);
    for (int i = 0; i < 2000 && !release; ++i) {
      wait.expires_after(10ms);
      co_await wait.async_wait(asio::use_awaitable);
    }
    response.body = std::to_string(request.headers.size());
  };
  std::string head = "GET /img/a HTTP/1.1\r\nHost: a\r\n";
  size_t fields = 1;
  while (head.size() + 8 <= (size_t{1} << 20)) {
    head += "a: b\r\n";
    ++fields;
  }
  head += "\r\n";

  const size_t before = HeapInUse();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(clients.back()->Send(head));
  }
  const bool all_held = Eventually([&] { return held == kClients; });
  const size_t during = HeapInUse();
  release = true;
  ASSERT_TRUE(all_held);
  for (auto& client : clients) {
    auto answer = client->Read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, std::to_string(fields));
  }
  const double per_head = static_cast<double>(during - before) / kClients / static_cast<double>(head.size());
  EXPECT_LT(per_head, 3.0) << "heap per head, in head sizes";
  std::printf("heap per head in flight: %.2f times its size\n", per_head);
}
