// What one connection may hold, and for how long: the memory of a head while its request is answered, and
// the time limits on a head, a body and an answer that make no progress (shortened here; the listener's own
// are 60 s, and 120 s for an idle connection).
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

constexpr auto kShort = 300ms;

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

class ShortLimitsTest : public ServerTest {
 protected:
  HttpServerLimits Limits() const override { return {kShort, kShort, kShort, kShort}; }
};

TEST_F(ShortLimitsTest, SilentSlowAndIdleConnectionsAreClosed) {
  struct Case {
    std::string name;
    std::string before;  // a complete request answered first
    std::string partial;
  };
  const Case cases[] = {
      {"nothing sent", "", ""},
      {"head never completed", "", "GET /img/a HTTP/1.1\r\nHost:"},
      {"idle after a request", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", ""},
      {"second head never completed", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET / HT"},
      {"body never sent", "", "GET /img/a HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n"},
      {"body cut short", "", "GET /img/a HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc"},
      {"chunk never completed", "",
       "POST /img/a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe"},
      {"last chunk never sent", "",
       "POST /img/a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"},
      {"second body never sent", "GET / HTTP/1.1\r\nHost: a\r\n\r\n",
       "GET /img/a HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port());
    if (!c.before.empty()) {
      client.Send(c.before);
      ASSERT_TRUE(client.Read().has_value());
    }
    client.Send(c.partial);
    std::string rest;
    EXPECT_TRUE(client.ReadToEnd(rest));  // closed well within the client's 10 s timeout
    EXPECT_EQ(rest, "");
  }
  EXPECT_EQ(server_->drain().busy(), 0u);  // a graceful stop would not wait for any of them
  EXPECT_EQ(Seen().size(), 0u);
  EXPECT_EQ(log_.Text(), "");
}

// The limits are on progress, not on the whole: a body and an answer that take longer than the limit in all
// but keep moving are read and written in full.
TEST_F(ShortLimitsTest, BodiesAndAnswersThatKeepMovingAreNotCut) {
  RawClient sender(port());
  sender.Send("GET /img/slow-body HTTP/1.1\r\nHost: a\r\nContent-Length: 8\r\n\r\n");
  for (char c : std::string("12345678")) {
    std::this_thread::sleep_for(kShort / 3);
    sender.Send(std::string(1, c));
  }
  auto answer = sender.Read();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "handled GET /img/slow-body");

  constexpr size_t kBig = size_t{32} << 20;  // far more than the socket buffers hold
  behaviour_ = [](const ServerRequest&, ServerResponse& response) -> asio::awaitable<void> {
    response.body.assign(kBig, 'w');
    co_return;
  };
  RawClient reader(port());
  reader.Send("GET /img/big HTTP/1.1\r\nHost: a\r\n\r\n");
  size_t received = 0;
  size_t pause_at = 1 << 20;
  while (received < kBig) {  // a pause of a sixth of the limit after each MiB: about 1.6 s in all
    const size_t n = reader.Receive();
    ASSERT_GT(n, 0u) << "closed after " << received << " bytes";
    received += n;
    if (received >= pause_at) {
      std::this_thread::sleep_for(kShort / 6);
      pause_at += 1 << 20;
    }
  }
  auto big = reader.Read();
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->body.size(), kBig);
}

// A client that asks for large answers and reads none of them: the answer stops moving, and the connection
// is closed without the client reading anything.
TEST_F(ShortLimitsTest, ClientThatNeverReadsItsAnswersIsClosed) {
  record_seen_ = false;
  std::atomic<size_t> handled{0};
  behaviour_ = [&handled](const ServerRequest&, ServerResponse& response) -> asio::awaitable<void> {
    ++handled;
    response.body.assign(size_t{4} << 20, 'w');
    co_return;
  };
  RawClient client(port());
  std::string pipelined;
  for (int i = 0; i < 10; ++i) pipelined += "GET /img/a HTTP/1.1\r\nHost: a\r\n\r\n";
  client.Send(pipelined);

  EXPECT_TRUE(Eventually([&] { return handled > 0 && server_->drain().busy() == 0; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_->drain().busy(), 0u);
  EXPECT_LT(handled, 10u);  // 40 MiB of answers did not fit in the buffers
  std::string rest;
  EXPECT_TRUE(client.ReadToEnd(rest));
}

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
