// The HTTP client against a real local origin server (tests/servers/origin.py).
#include "platform/http_client/http_client.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include "tests/http_client/client_test_support.h"
#include "tests/http_client/origin_process.h"

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

// Runs one awaitable on `io` until it is done (at most 30 s) and gives its value.
template <class T>
T RunUntilDone(asio::io_context& io, asio::awaitable<T> work) {
  std::future<std::optional<T>> future = asio::co_spawn(io, Optional(std::move(work)), asio::use_future);
  io.restart();
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (future.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
    io.run_one_for(50ms);
  }
  if (future.wait_for(0s) != std::future_status::ready) throw std::runtime_error("timed out");
  return *future.get();
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    origin_ = new OriginProcess();
    origin_->Put("picture.bin", RandomBytes(200'000, 1));
    origin_->Put("text.txt", std::string(50'000, 'a') + "end");
    // Far more than the sockets between the origin and a client that does not read can hold.
    origin_->Put("large.bin", RandomBytes(4 << 20, 2));
  }
  static void TearDownTestSuite() {
    delete origin_;
    origin_ = nullptr;
  }

  Result<HttpResponse> Get(HttpClient& client, std::string url, std::vector<HttpHeader> headers = {}) {
    return RunUntilDone(io_, client.Get(HttpRequest{std::move(url), std::move(headers)}));
  }
  Result<HttpResponse> Get(std::string url) {
    HttpClient client(io_, HttpClientOptions{});
    return Get(client, std::move(url));
  }
  int ConnectionCount(HttpClient& client) {
    Result<HttpResponse> count = Get(client, origin_->Url("/count"));
    EXPECT_TRUE(count.ok());
    return count.ok() ? std::atoi(count->body.c_str()) : -1;
  }

  static OriginProcess* origin_;
  asio::io_context io_;
};
OriginProcess* HttpClientTest::origin_ = nullptr;

TEST_F(HttpClientTest, PlainGetReturnsStatusHeadersAndBody) {
  Result<HttpResponse> response = Get(origin_->Url("/picture.bin"));
  ASSERT_TRUE(response.ok()) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->status_line, "200 OK");
  EXPECT_EQ(response->body, RandomBytes(200'000, 1));
  EXPECT_FALSE(response->body_error);
  ASSERT_NE(response->Header("content-length"), nullptr);
  EXPECT_EQ(*response->Header("CONTENT-LENGTH"), "200000");
  EXPECT_EQ(response->Header("X-Missing"), nullptr);
}

TEST_F(HttpClientTest, ErrorPageIsAResponseWithItsBody) {
  Result<HttpResponse> response = Get(origin_->Url("/status/404"));
  ASSERT_TRUE(response.ok()) << response.error().text;
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->status_line, "404 Not Found");
  EXPECT_NE(response->body.find("<h1>404 Not Found</h1>"), std::string::npos);
  EXPECT_FALSE(response->body_error);
}

TEST_F(HttpClientTest, FollowsNineRedirectsButNotTen) {
  Result<HttpResponse> nine = Get(origin_->Url("/redirect/9/text.txt"));
  ASSERT_TRUE(nine.ok()) << nine.error().text;
  EXPECT_EQ(nine->status, 200);
  EXPECT_EQ(nine->body, std::string(50'000, 'a') + "end");
  EXPECT_EQ(nine->Header("Location"), nullptr) << "headers are those of the last response";

  std::string url = origin_->Url("/redirect/10/text.txt");
  Result<HttpResponse> ten = Get(url);
  ASSERT_FALSE(ten.ok());
  EXPECT_EQ(ten.error().text, "Get \"" + url + "\": stopped after 10 redirects");
}

TEST_F(HttpClientTest, GzipIsAskedForAndUndone) {
  Result<HttpResponse> response = Get(origin_->Url("/gzip/text.txt"));
  ASSERT_TRUE(response.ok()) << response.error().text;
  EXPECT_EQ(*response->Header("Content-Encoding"), "gzip");
  EXPECT_EQ(response->body, std::string(50'000, 'a') + "end");
}

// A body that must wait for room before each step (admit_body refuses every new size once, then grants it
// from the event loop): a gzip body comes out whole, and a gzip bomb ends at the body limit instead of
// hanging with the bytes libcurl hands over again when it resumes.
TEST_F(HttpClientTest, GzipBodyThatWaitsForRoomIsWholeOrEndsAtTheLimit) {
  struct Case {
    std::string path;
    size_t max_body_bytes;
    std::string body;     // expected, when the body is complete
    std::string failure;  // expected in body_error otherwise
  };
  const Case cases[] = {
      {"/gzip/text.txt", size_t{64} << 20, std::string(50'000, 'a') + "end", ""},
      {"/gzip-zeros/20", size_t{4} << 20, "", "body exceeds the limit of 4194304 bytes"},
  };
  for (const Case& c : cases) {
    HttpClient client(io_, HttpClientOptions{.max_body_bytes = c.max_body_bytes});
    size_t granted = 0;
    int waits = 0;
    HttpRequest request(origin_->Url(c.path));
    request.admit_body = [&](size_t total, std::function<void()> resume) {
      if (total <= granted) return true;
      ++waits;
      asio::post(io_, [&granted, total, resume = std::move(resume)] {
        granted = std::max(granted, total);
        resume();
      });
      return false;
    };
    Result<HttpResponse> response = RunUntilDone(io_, client.Get(std::move(request)));
    ASSERT_TRUE(response.ok()) << c.path << ": " << response.error().text;
    EXPECT_GT(waits, 0) << c.path;
    EXPECT_LE(granted, c.max_body_bytes) << c.path;
    if (c.failure.empty()) {
      EXPECT_FALSE(response->body_error) << c.path << ": " << response->body_error->text;
      EXPECT_EQ(response->body, c.body) << c.path;
    } else {
      ASSERT_TRUE(response->body_error) << c.path;
      EXPECT_NE(response->body_error->text.find(c.failure), std::string::npos) << response->body_error->text;
      EXPECT_EQ(response->body, std::string(c.max_body_bytes, '\0')) << c.path;
    }
  }
}

TEST_F(HttpClientTest, SendsOnlyTheRequestsHeadersBesidesItsOwnDefaults) {
  HttpClient client(io_, HttpClientOptions{});
  Result<HttpResponse> plain = Get(client, origin_->Url("/headers"));
  ASSERT_TRUE(plain.ok()) << plain.error().text;
  EXPECT_NE(plain->body.find("User-Agent: imageserver-http-client/"), std::string::npos) << plain->body;
  EXPECT_NE(plain->body.find("Accept-Encoding: gzip\n"), std::string::npos) << plain->body;
  EXPECT_EQ(plain->body.find("Accept:"), std::string::npos) << plain->body;

  Result<HttpResponse> custom = Get(client, origin_->Url("/headers"),
                                    {{"User-Agent", "other/1.0"}, {"X-Extra", "1"}, {"Accept", "image/*"}});
  ASSERT_TRUE(custom.ok()) << custom.error().text;
  EXPECT_NE(custom->body.find("User-Agent: other/1.0\n"), std::string::npos) << custom->body;
  EXPECT_EQ(custom->body.find("imageserver-http-client"), std::string::npos) << custom->body;
  EXPECT_NE(custom->body.find("X-Extra: 1\n"), std::string::npos) << custom->body;
  EXPECT_NE(custom->body.find("Accept: image/*\n"), std::string::npos) << custom->body;

  Result<HttpResponse> injected = Get(client, origin_->Url("/headers"), {{"X-Bad", "a\r\nX-Injected: 1"}});
  ASSERT_FALSE(injected.ok());
  EXPECT_NE(injected.error().text.find("invalid request header"), std::string::npos);
}

TEST_F(HttpClientTest, BodyCutOffAfterTheHeadKeepsTheBytesSoFar) {
  Result<HttpResponse> response = Get(origin_->Url("/cut/picture.bin"));
  ASSERT_TRUE(response.ok()) << response.error().text;
  EXPECT_EQ(response->status, 200);
  ASSERT_TRUE(response->body_error);
  EXPECT_TRUE(response->body_error->text.starts_with("Get \"" + origin_->Url("/cut/picture.bin") + "\": "))
      << response->body_error->text;
  EXPECT_EQ(response->body, RandomBytes(200'000, 1).substr(0, 100'000));
}

// Only a body whose connection ended under it is marked cut off (kBodyCutOff, the one failure that reading
// it again may cure): closed or reset by the origin, also while the body was paused for room and the origin
// gave up on it meanwhile (noticed once it goes on); not a body over the limit or a stalled one.
TEST_F(HttpClientTest, OnlyABodyWhoseConnectionEndedIsMarkedCutOff) {
  struct Case {
    std::string path;
    HttpClientOptions options;
    bool pause;  // the body waits 2.5 s for room at its first byte
    bool cut;
  };
  const Case cases[] = {
      {"/cut/picture.bin", {}, false, true},
      {"/reset/picture.bin", {}, false, true},
      {"/impatient/1/large.bin", {}, true, true},
      {"/impatient/5/large.bin", {}, true, false},  // the origin waits longer than the pause
      {"/picture.bin", {.max_body_bytes = 1000}, false, false},
      {"/stall", {.stall_timeout = 1s}, false, false},
  };
  for (const Case& c : cases) {
    HttpClient client(io_, c.options);
    HttpRequest request(origin_->Url(c.path));
    asio::steady_timer room(io_);
    size_t granted = 0;
    if (c.pause) {
      request.admit_body = [&](size_t total, std::function<void()> resume) {
        if (total <= granted) return true;
        room.expires_after(2500ms);
        room.async_wait([&granted, total, resume = std::move(resume)](boost::system::error_code) {
          granted = total;
          resume();
        });
        return false;
      };
    }
    Result<HttpResponse> response = RunUntilDone(io_, client.Get(std::move(request)));
    ASSERT_TRUE(response.ok()) << c.path << ": " << response.error().text;
    EXPECT_EQ(response->status, 200) << c.path;
    EXPECT_EQ(response->body_error.has_value(), c.cut || !c.pause) << c.path;
    EXPECT_EQ(response->body_error && response->body_error->code == kBodyCutOff, c.cut)
        << c.path << ": " << (response->body_error ? response->body_error->text : "whole");
  }
}

TEST_F(HttpClientTest, BodyAboveTheLimitFailsWithTheBytesUpToIt) {
  HttpClient client(io_, HttpClientOptions{.max_body_bytes = 1000});
  Result<HttpResponse> response = Get(client, origin_->Url("/picture.bin"));
  ASSERT_TRUE(response.ok()) << response.error().text;
  ASSERT_TRUE(response->body_error);
  EXPECT_NE(response->body_error->text.find("body exceeds the limit of 1000 bytes"), std::string::npos);
  EXPECT_EQ(response->body, RandomBytes(200'000, 1).substr(0, 1000));
}

TEST_F(HttpClientTest, StallFailsAfterTheStallTimeout) {
  HttpClient client(io_, HttpClientOptions{.stall_timeout = 1s});
  // After the head: a response whose body broke off.
  Result<HttpResponse> body_stall = Get(client, origin_->Url("/stall"));
  ASSERT_TRUE(body_stall.ok()) << body_stall.error().text;
  ASSERT_TRUE(body_stall->body_error);
  EXPECT_NE(body_stall->body_error->text.find("no data received for 1 s"), std::string::npos)
      << body_stall->body_error->text;
  // Before the head: an error.
  Result<HttpResponse> head_stall = Get(client, origin_->Url("/stall-head"));
  ASSERT_FALSE(head_stall.ok());
  EXPECT_NE(head_stall.error().text.find("no data received for 1 s"), std::string::npos)
      << head_stall.error().text;
}

// A transfer that waits for its head must not hold back other transfers to the same host.
TEST_F(HttpClientTest, StalledTransferDoesNotHoldUpTheSameHost) {
  HttpClient client(io_, HttpClientOptions{.stall_timeout = 20s});
  auto stalled = asio::co_spawn(io_, Optional(client.Get(HttpRequest{origin_->Url("/stall-head"), {}})),
                                asio::use_future);
  for (int i = 0; i < 20; ++i) io_.run_one_for(10ms);  // the stalled request is on its way
  Result<HttpResponse> other = Get(client, origin_->Url("/text.txt"));
  ASSERT_TRUE(other.ok()) << other.error().text;
  EXPECT_EQ(other->status, 200);
  // Answered while the stalled one still waits (it gives up only after 20 s).
  EXPECT_NE(stalled.wait_for(0s), std::future_status::ready);
  io_.stop();  // leaves the stalled transfer behind with the client
}

TEST_F(HttpClientTest, ReusesConnectionsUnlessToldNotTo) {
  struct Case {
    bool reuse;
    int new_connections;  // for five files and the closing /count request
  };
  for (Case c : {Case{true, 0}, Case{false, 6}}) {
    HttpClient client(io_, HttpClientOptions{.reuse_connections = c.reuse});
    int before = ConnectionCount(client);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Get(client, origin_->Url("/text.txt")).ok());
    EXPECT_EQ(ConnectionCount(client) - before, c.new_connections) << "reuse " << c.reuse;
  }
}

// Transfers in flight beyond the idle limit leave the pool its idle connections: downloads one after
// another beside them reuse one connection instead of each opening (and leaving in TIME-WAIT) a port.
TEST_F(HttpClientTest, TransfersInFlightBeyondTheIdleLimitLeaveThePoolItsConnection) {
  HttpClient client(io_, HttpClientOptions{.max_idle_connections = 1});
  std::vector<std::future<std::optional<Result<HttpResponse>>>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(asio::co_spawn(io_, Optional(client.Get(HttpRequest{origin_->Url("/stall-head"), {}})),
                                     asio::use_future));
  }
  for (int i = 0; i < 20; ++i) io_.run_for(10ms);
  const int before = ConnectionCount(client);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Get(client, origin_->Url("/text.txt")).ok());
  EXPECT_EQ(ConnectionCount(client) - before, 0);
  for (auto& pending : stalled) EXPECT_NE(pending.wait_for(0s), std::future_status::ready);
  io_.stop();  // leaves the stalled transfers behind with the client
}

TEST_F(HttpClientTest, RefusesUrlsThatAreNotAbsoluteHttp) {
  struct Case {
    std::string url;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"images/a.png", "Get \"images/a.png\": unsupported protocol scheme \"\""},
           {"/images/a.png", "Get \"/images/a.png\": unsupported protocol scheme \"\""},
           {"", "Get \"\": unsupported protocol scheme \"\""},
           {"127.0.0.1/a.png", "Get \"127.0.0.1/a.png\": unsupported protocol scheme \"\""},
           {"ftp://127.0.0.1/a.png", "Get \"ftp://127.0.0.1/a.png\": unsupported protocol scheme \"ftp\""},
           {"file:///etc/passwd", "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
           {"http://", "Get \"http://\": invalid URL: No host part in the URL"},
       }) {
    Result<HttpResponse> response = Get(c.url);
    ASSERT_FALSE(response.ok()) << c.url;
    EXPECT_EQ(response.error().text, c.error);
  }
  // A NUL inside: the whole URL is refused, not the part before it fetched.
  const std::string with_nul = origin_->Url("/picture.bin") + std::string("\0/elsewhere", 11);
  Result<HttpResponse> response = Get(with_nul);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().text,
            "Get \"" + with_nul + "\": invalid URL: Malformed input to a URL function");
}

TEST_F(HttpClientTest, RedirectToAnotherSchemeIsNotFollowed) {
  // A redirect to file:// must not read a local file.
  asio::ip::tcp::acceptor acceptor(io_, {asio::ip::make_address("127.0.0.1"), 0});
  std::string url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket peer = co_await acceptor.async_accept(asio::use_awaitable);
        std::string request;
        co_await asio::async_read_until(peer, asio::dynamic_buffer(request), "\r\n\r\n", asio::use_awaitable);
        std::string answer =
            "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n";
        co_await asio::async_write(peer, asio::buffer(answer), asio::use_awaitable);
      },
      asio::detached);
  Result<HttpResponse> response = Get(url);
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().text.starts_with("Get \"" + url + "\": ")) << response.error().text;
}

TEST_F(HttpClientTest, RefusedConnectionIsAnError) {
  asio::ip::tcp::acceptor closed(io_, {asio::ip::make_address("127.0.0.1"), 0});
  std::string url = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port()) + "/a.png";
  closed.close();
  Result<HttpResponse> response = Get(url);
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().text.starts_with("Get \"" + url + "\": ")) << response.error().text;
  EXPECT_NE(response.error().text.find("onnect"), std::string::npos) << response.error().text;
}

TEST_F(HttpClientTest, PasswordInTheUrlIsNotShownInErrors) {
  asio::ip::tcp::acceptor closed(io_, {asio::ip::make_address("127.0.0.1"), 0});
  std::string port = std::to_string(closed.local_endpoint().port());
  closed.close();
  Result<HttpResponse> response = Get("http://user:s3cret@127.0.0.1:" + port + "/a.png");
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().text.find("s3cret"), std::string::npos) << response.error().text;
}

TEST_F(HttpClientTest, TlsHandshakeIsBounded) {
  // A TCP server that accepts and never answers the TLS client hello.
  asio::ip::tcp::acceptor silent(io_, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket held(io_);
  silent.async_accept(held, [](boost::system::error_code) {});
  HttpClient client(io_, HttpClientOptions{.tls_handshake_timeout = 300ms});
  Result<HttpResponse> response =
      Get(client, "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/a.png");
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error().text.find("TLS handshake timeout"), std::string::npos) << response.error().text;
}

TEST_F(HttpClientTest, CancellationEndsTheTransferAndTheClientGoesOn) {
  HttpClient client(io_, HttpClientOptions{});
  auto race = [&]() -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    // Named operands: GCC 12 destroys temporaries inside a co_await of an operator expression twice.
    asio::awaitable<Result<HttpResponse>> get = client.Get(HttpRequest{origin_->Url("/stall-head"), {}});
    asio::awaitable<void> wait = timer.async_wait(asio::use_awaitable);
    auto winner = co_await (std::move(get) || std::move(wait));
    co_return winner.index() == 1;
  };
  EXPECT_TRUE(RunUntilDone(io_, race()));
  Result<HttpResponse> after = Get(client, origin_->Url("/text.txt"));
  ASSERT_TRUE(after.ok()) << after.error().text;
  EXPECT_EQ(after->status, 200);
}

// This machine's name when it resolves to 127.0.0.1 (through the system resolver, not libcurl's own
// shortcut for "localhost"), so that a transfer to it starts a name lookup.
std::optional<std::string> LoopbackHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
  const bool loopback =
      reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  freeaddrinfo(found);
  return loopback ? std::optional<std::string>(name) : std::nullopt;
}

// Takes every free descriptor of the process but `spare` of them, until destroyed.
class DescriptorsTaken {
 public:
  explicit DescriptorsTaken(int spare) {
    for (int fd; (fd = dup(STDIN_FILENO)) >= 0;) taken_.push_back(fd);
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
      close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsTaken() {
    for (int fd : taken_) close(fd);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

 private:
  std::vector<int> taken_;
};

TEST_F(HttpClientTest, TransferWithoutDescriptorsFailsAloneAndTheClientGoesOn) {
  const std::optional<std::string> host = LoopbackHostName();
  if (!host) GTEST_SKIP() << "this machine's name does not resolve to 127.0.0.1";
  // A soft limit just above what is open now, so that taking the rest is quick.
  struct LimitRestored {
    rlimit own{};
    LimitRestored() { getrlimit(RLIMIT_NOFILE, &own); }
    ~LimitRestored() { setrlimit(RLIMIT_NOFILE, &own); }
  } restored;
  const int lowest_free = dup(STDIN_FILENO);
  close(lowest_free);
  rlimit low = restored.own;
  low.rlim_cur = std::min<rlim_t>(low.rlim_cur, static_cast<rlim_t>(lowest_free) + 64);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  HttpClient client(io_, HttpClientOptions{.reuse_connections = false});
  const std::string by_name = "http://" + *host + ":" + std::to_string(origin_->port()) + "/text.txt";
  // With up to four descriptors left, the name lookup's thread, its wake-up pipe, the watch on that pipe
  // or the resolver's own files find none: that transfer fails (or is served), and the next one on the
  // same client is served. (A watch that could not be made once left the client failing every transfer.)
  for (int spare = 0; spare <= 4; ++spare) {
    {
      DescriptorsTaken taken(spare);
      Result<HttpResponse> starved = Get(client, by_name);
      if (!starved.ok()) {
        EXPECT_TRUE(starved.error().text.starts_with("Get \"" + by_name + "\": ")) << starved.error().text;
      }
    }
    Result<HttpResponse> after = Get(client, origin_->Url("/text.txt"));
    ASSERT_TRUE(after.ok()) << spare << " spare: " << after.error().text;
    EXPECT_EQ(after->status, 200);
  }
}

// A connection that finds no descriptor for its socket: when one comes free within moments (a flood's
// peak) the transfer is served; otherwise it fails with the cause named, not only libcurl's "Couldn't
// connect to server".
TEST_F(HttpClientTest, ConnectionWithoutADescriptorWaitsForOneOrNamesTheCause) {
  struct LimitRestored {
    rlimit own{};
    LimitRestored() { getrlimit(RLIMIT_NOFILE, &own); }
    ~LimitRestored() { setrlimit(RLIMIT_NOFILE, &own); }
  } restored;
  const int lowest_free = dup(STDIN_FILENO);
  close(lowest_free);
  rlimit low = restored.own;
  low.rlim_cur = std::min<rlim_t>(low.rlim_cur, static_cast<rlim_t>(lowest_free) + 64);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  HttpClient client(io_, HttpClientOptions{.reuse_connections = false});
  const std::string url = origin_->Url("/text.txt");
  for (bool freed_soon : {true, false}) {
    auto taken = std::make_unique<DescriptorsTaken>(0);
    asio::steady_timer release(io_, 60ms);
    if (freed_soon) release.async_wait([&](boost::system::error_code) { taken.reset(); });
    Result<HttpResponse> response = Get(client, url);
    taken.reset();
    if (freed_soon) {
      ASSERT_TRUE(response.ok()) << response.error().text;
      EXPECT_EQ(response->status, 200);
    } else {
      ASSERT_FALSE(response.ok());
      EXPECT_TRUE(response.error().text.starts_with("Get \"" + url + "\": ")) << response.error().text;
      EXPECT_NE(response.error().text.find("(socket: Too many open files)"), std::string::npos)
          << response.error().text;
    }
  }
}

TEST_F(HttpClientTest, DestroyingTheClientEndsTransfersInFlight) {
  auto client = std::make_unique<HttpClient>(io_, HttpClientOptions{});
  std::future<std::optional<Result<HttpResponse>>> pending = asio::co_spawn(
      io_, Optional(client->Get(HttpRequest{origin_->Url("/stall-head"), {}})), asio::use_future);
  for (int i = 0; i < 20; ++i) io_.run_for(10ms);
  client.reset();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pending.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
    io_.restart();
    io_.run_one_for(50ms);
  }
  ASSERT_EQ(pending.wait_for(0s), std::future_status::ready);
  Result<HttpResponse> result = *pending.get();
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().text.find("client closed"), std::string::npos) << result.error().text;
}

TEST_F(HttpClientTest, ClientAndIoContextGoAwayWhileATransferWaits) {
  // The io_context stops for good with a transfer pending: everything is freed (checked by the
  // sanitizer build), nothing crashes.
  auto io = std::make_unique<asio::io_context>();
  auto client = std::make_unique<HttpClient>(*io, HttpClientOptions{});
  asio::co_spawn(*io, Optional(client->Get(HttpRequest{origin_->Url("/stall-head"), {}})), asio::detached);
  for (int i = 0; i < 20; ++i) io->run_for(10ms);
  client.reset();
  io.reset();
}

TEST_F(HttpClientTest, ManyConcurrentTransfersOnFourThreadsResumeOnTheirOwnExecutor) {
  constexpr int kFiles = 20;
  constexpr int kTransfers = 300;
  for (int i = 0; i < kFiles; ++i)
    origin_->Put("c" + std::to_string(i), RandomBytes(1000 + 997 * i, 100 + i));
  HttpClient client(io_, HttpClientOptions{});
  auto work = asio::make_work_guard(io_);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io_.run(); });

  std::vector<std::future<std::string>> results;
  for (int i = 0; i < kTransfers; ++i) {
    auto strand = asio::make_strand(io_);
    // Parameters, not captures: the lambda object is gone before the coroutine runs.
    auto one = [](HttpClient& client, asio::strand<asio::io_context::executor_type> strand,
                  int i) -> asio::awaitable<std::string> {
      Result<HttpResponse> response =
          co_await client.Get(HttpRequest{origin_->Url("/c" + std::to_string(i % kFiles)), {}});
      if (!strand.running_in_this_thread()) co_return "resumed off its strand";
      if (!response) co_return response.error().text;
      if (response->body != RandomBytes(1000 + 997 * (i % kFiles), 100 + i % kFiles)) co_return "wrong body";
      co_return "ok";
    };
    results.push_back(asio::co_spawn(strand, one(client, strand, i), asio::use_future));
  }
  int ok = 0;
  for (auto& result : results) {
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    std::string outcome = result.get();
    EXPECT_EQ(outcome, "ok");
    ok += outcome == "ok";
  }
  EXPECT_EQ(ok, kTransfers);
  work.reset();
  io_.stop();
  for (auto& thread : threads) thread.join();
}

class ProxyEnvironmentTest : public HttpClientTest {
 protected:
  void SetUp() override {
    for (const char* name : kNames) unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kNames) unsetenv(name);
  }
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "no_proxy",   "NO_PROXY",   "all_proxy",   "ALL_PROXY"};
};

TEST_F(ProxyEnvironmentTest, UpperAndLowerCaseVariablesChooseTheProxy) {
  struct Case {
    std::vector<std::pair<const char*, std::string>> environment;
    bool use_environment_proxy;
    bool proxied;
  };
  std::string proxy = origin_->Url("");
  for (const Case& c : std::vector<Case>{
           {{{"HTTP_PROXY", proxy}}, true, true},
           {{{"http_proxy", proxy}}, true, true},
           {{{"HTTP_PROXY", proxy}}, false, false},
           {{{"HTTP_PROXY", proxy}, {"NO_PROXY", "example.invalid"}}, true, false},
           {{{"http_proxy", proxy}, {"no_proxy", "example.invalid"}}, true, false},
           {{{"HTTPS_PROXY", proxy}}, true, false},  // for https URLs only
       }) {
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : c.environment) setenv(name, value.c_str(), 1);
    HttpClient client(io_, HttpClientOptions{.use_environment_proxy = c.use_environment_proxy});
    Result<HttpResponse> response = Get(client, "http://example.invalid/a.png");
    std::string label = c.environment[0].first + std::string(c.environment.size() > 1 ? " +no_proxy" : "");
    if (c.proxied) {
      ASSERT_TRUE(response.ok()) << label << ": " << response.error().text;
      EXPECT_EQ(response->body, "proxied http://example.invalid/a.png") << label;
    } else {
      EXPECT_FALSE(response.ok()) << label;  // example.invalid never resolves
    }
  }
}

}  // namespace
