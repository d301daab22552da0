// The HTTP client spread over several transfer loops, against a real local origin (tests/servers/origin.py):
// where transfers go, what large bodies do on their loop, and the connection pools per loop.
#include "platform/http_client/transfer_loops.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "platform/http_client/http_client.h"
#include "tests/http_client/client_test_support.h"
#include "tests/http_client/origin_process.h"

using namespace std::chrono_literals;

namespace {

// Runs `io` (where the Gets resume) until `done` holds, at most 30 s.
template <class Done>
void RunUntil(asio::io_context& io, Done done) {
  io.restart();
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(20ms);
  if (!done()) throw std::runtime_error("timed out");
}

using Future = std::future<std::optional<Result<HttpResponse>>>;

Future Start(asio::io_context& io, HttpClient& client, HttpRequest request) {
  return asio::co_spawn(io, Optional(client.Get(std::move(request))), asio::use_future);
}

Result<HttpResponse> Wait(asio::io_context& io, Future& future) {
  RunUntil(io, [&] { return future.wait_for(0s) == std::future_status::ready; });
  return *future.get();
}

// What a body's admission hook saw: the thread it ran on (the transfer's loop), and a resume it held back.
struct Admissions {
  std::mutex mutex;
  std::thread::id thread;
  std::function<void()> held;
  bool hold = false;

  std::function<bool(size_t, std::function<void()>)> Hook() {
    return [this](size_t, std::function<void()> resume) {
      std::lock_guard lock(mutex);
      thread = std::this_thread::get_id();
      if (!hold) return true;
      held = std::move(resume);
      return false;
    };
  }
  bool Holding() {
    std::lock_guard lock(mutex);
    return held != nullptr;
  }
};

size_t InFlight(TransferLoops& loops, std::atomic<size_t> TransferLoad::*count) {
  size_t sum = 0;
  for (size_t i = 0; i < loops.size(); ++i) sum += (TransferLoad::Of(loops.loop(i)).*count).load();
  return sum;
}

class TransferLoopsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    origin_ = new OriginProcess();
    origin_->Put("large.bin", RandomBytes(3 << 20, 1));
    origin_->Put("small.bin", RandomBytes(50'000, 2));
  }
  static void TearDownTestSuite() {
    delete origin_;
    origin_ = nullptr;
  }

  static OriginProcess* origin_;
  asio::io_context io_;
};
OriginProcess* TransferLoopsTest::origin_ = nullptr;

TEST_F(TransferLoopsTest, SmallTransferRunsOnAnotherLoopThanALargeBodyAndFinishesMeanwhile) {
  TransferLoops loops(2);
  {
    HttpClient client(loops, HttpClientOptions{.large_body_bytes = 1 << 20});
    Admissions large;
    large.hold = true;
    HttpRequest large_request(origin_->Url("/large.bin"));
    large_request.admit_body = large.Hook();
    Future large_done = Start(io_, client, std::move(large_request));
    RunUntil(io_, [&] { return large.Holding(); });
    EXPECT_EQ(InFlight(loops, &TransferLoad::large_bodies), 1u);

    Admissions small;
    HttpRequest small_request(origin_->Url("/small.bin"));
    small_request.admit_body = small.Hook();
    Future small_done = Start(io_, client, std::move(small_request));
    Result<HttpResponse> small_answer = Wait(io_, small_done);
    ASSERT_TRUE(small_answer.ok()) << small_answer.error().text;
    EXPECT_EQ(small_answer->body, RandomBytes(50'000, 2));
    EXPECT_NE(small.thread, large.thread);
    EXPECT_NE(large_done.wait_for(0s), std::future_status::ready);

    std::function<void()> resume;
    {
      std::lock_guard lock(large.mutex);
      large.hold = false;
      resume = std::move(large.held);
    }
    resume();
    Result<HttpResponse> large_answer = Wait(io_, large_done);
    ASSERT_TRUE(large_answer.ok()) << large_answer.error().text;
    EXPECT_TRUE(large_answer->body == RandomBytes(3 << 20, 1));
    EXPECT_FALSE(large_answer->body_error);
  }
  // Counted out again by every way a transfer ends.
  EXPECT_EQ(InFlight(loops, &TransferLoad::transfers), 0u);
  EXPECT_EQ(InFlight(loops, &TransferLoad::large_bodies), 0u);
}

// A large body yields its loop every few hundred KiB and is handed over again from where it paused; with
// the budget pausing it too, and through the inflater, every byte arrives once.
TEST_F(TransferLoopsTest, LargeBodiesThatYieldArriveWhole) {
  struct Case {
    std::string path;
    bool pause_for_room;
  };
  TransferLoops loops(2);
  HttpClient client(loops, HttpClientOptions{.large_body_bytes = 64 << 10});
  for (const Case& c : {Case{"/large.bin", false}, Case{"/large.bin", true}, Case{"/gzip/large.bin", false},
                        Case{"/gzip/large.bin", true}}) {
    HttpRequest request(origin_->Url(c.path));
    std::atomic<int> calls = 0;
    if (c.pause_for_room) {
      // Every other growth waits once for room, resumed at once from the hook's own thread.
      request.admit_body = [&calls](size_t, std::function<void()> resume) {
        if (++calls % 2 == 0) return true;
        resume();
        return false;
      };
    }
    Future done = Start(io_, client, std::move(request));
    Result<HttpResponse> answer = Wait(io_, done);
    ASSERT_TRUE(answer.ok()) << c.path << ": " << answer.error().text;
    EXPECT_FALSE(answer->body_error) << c.path;
    EXPECT_EQ(answer->body.size(), size_t{3} << 20) << c.path << " pause " << c.pause_for_room;
    EXPECT_TRUE(answer->body == RandomBytes(3 << 20, 1)) << c.path << " pause " << c.pause_for_room;
  }
}

// Downloads one after another on idle loops all go to the first, and so reuse its connection.
TEST_F(TransferLoopsTest, DownloadsOneAfterAnotherReuseAConnection) {
  TransferLoops loops(3);
  HttpClient client(loops, HttpClientOptions{});
  auto connections = [&] {
    Future done = Start(io_, client, HttpRequest(origin_->Url("/count")));
    Result<HttpResponse> answer = Wait(io_, done);
    return answer.ok() ? std::atoi(answer->body.c_str()) : -1;
  };
  const int before = connections();
  for (int i = 0; i < 5; ++i) {
    Future done = Start(io_, client, HttpRequest(origin_->Url("/small.bin")));
    ASSERT_TRUE(Wait(io_, done).ok());
  }
  EXPECT_EQ(connections() - before, 0);
}

}  // namespace
