// Small GETs per second through the client, against an in-process keep-alive HTTP server on 127.0.0.1
// (a fixed 1 KiB answer), so that the figure measures the client rather than the server.
#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "platform/http_client/http_client.h"

namespace {

// Answers every request on a connection with the same 200 and 1 KiB body, keep-alive.
class FixedServer {
 public:
  // Port 0 lets the system choose a free port, which Url() reads back from the acceptor. The
  // acceptor is already listening when the constructor returns, so a client may connect before the
  // accept loop first runs. Accept() is spawned before the thread starts, because run() returns at
  // once when it has no work.
  FixedServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io_, Accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // The accept loop never ends by itself, so stop() is what makes run() return. The join must come
  // before the members go, as destroying a joinable std::thread terminates the process.
  ~FixedServer() {
    io_.stop();
    thread_.join();
  }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }

 private:
  asio::awaitable<void> Accept() {
    for (;;) {
      asio::ip::tcp::socket peer = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, Serve(std::move(peer)), asio::detached);
    }
  }
  static asio::awaitable<void> Serve(asio::ip::tcp::socket peer) {
    static const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: 1024\r\n\r\n" +
        std::string(1024, 'x');
    std::string buffer;
    boost::system::error_code ec;
    for (;;) {
      size_t head = co_await asio::async_read_until(peer, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                    asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Only the head just answered is dropped. The read may have taken in bytes past the blank
      // line, and they stay in the buffer as the start of the next request.
      buffer.erase(0, head);
      co_await asio::async_write(peer, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

// Each iteration runs `state.range(0)` GETs at once and waits for all of them.
void BM_SmallGets(benchmark::State& state) {
  const int concurrent = static_cast<int>(state.range(0));
  FixedServer server;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  HttpClient client(io, HttpClientOptions{});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  const std::string url = server.Url();
  int64_t failed = 0;

  for (auto _ : state) {
    // The coroutines hold references to these three locals, so the iteration must not leave this
    // scope before the wait below returns. The count starts at its full value, so an early
    // finisher cannot bring it to zero while others are still being spawned.
    std::atomic<int> left{concurrent};
    std::promise<void> all_done;
    std::atomic<int64_t> failures{0};
    for (int i = 0; i < concurrent; ++i) {
      asio::co_spawn(
          io,
          [](HttpClient& client, const std::string& url, std::atomic<int>& left, std::promise<void>& all_done,
             std::atomic<int64_t>& failures) -> asio::awaitable<void> {
            Result<HttpResponse> response = co_await client.Get(HttpRequest(url));
            if (!response || response->body.size() != 1024) ++failures;
            // The failure is counted before this decrement, so the sum is complete once the last
            // coroutine wakes the waiting thread.
            if (--left == 0) all_done.set_value();
          }(client, url, left, all_done, failures),
          asio::detached);
    }
    all_done.get_future().wait();
    failed += failures.load();
  }
  state.SetItemsProcessed(state.iterations() * concurrent);
  state.counters["failed"] = static_cast<double>(failed);
  work.reset();
  io.stop();
  for (auto& thread : threads) thread.join();
}
// Real time is the measure because the benchmark thread sleeps in wait() while the io threads do
// the work.
BENCHMARK(BM_SmallGets)->Arg(1)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
