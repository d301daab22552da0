// Connections: what the handler is given, bodies, persistence, refused heads, opening.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/http_server/server_fixture.h"

using namespace std::chrono_literals;

// Raw request bytes go through a RawClient to a running listener, and the parsed answer is
// compared with what was expected and, through Seen(), with what the handler recorded. The fixture
// opens the listener and starts its threads before the test body runs, so a test that needs its
// own handler sets behaviour_ before sending its first request. Where a connection should end,
// ReadToEnd shows both that the server closed it and that no stray bytes followed the answer. The
// last two tests build their own HttpServer, because they need control over opening and over which
// io_context runs a connection.
TEST_F(ServerTest, HandlerGetsTheParsedRequestAndItsAnswerIsFramedByTheListener) {
  behaviour_ = [](const ServerRequest&, ServerResponse& response) -> asio::awaitable<void> {
    response.status = 418;
    response.SetHeader("X-One", "first");
    // Names match without regard to case, so this replaces X-One instead of adding a second field.
    response.SetHeader("x-one", "replaced");
    response.AddHeader("X-Two", "a");
    response.SetHeader("Content-Length", "999");  // framing is the listener's
    // A value with a line break would start a header line of its own. The field is dropped whole,
    // so neither X-Bad nor Injected reaches the client.
    response.SetHeader("X-Bad", "a\r\nInjected: yes");
    response.body = "teapot";
    co_return;
  };
  RawClient client(port());
  client.Send(
      "GET /img/a%20b.jpg?width=1&x=%20 HTTP/1.1\r\nHost: h\r\nX-Test: value\r\nX-Empty:\r\nx-test:  again "
      "\r\n\r\n");
  auto response = client.Read();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 418);
  EXPECT_EQ(response->body, "teapot");
  // 6 is the length of "teapot"; the handler's 999 did not survive.
  EXPECT_EQ(response->Header("content-length"), "6");
  EXPECT_EQ(response->Header("x-one"), "replaced");
  EXPECT_EQ(response->Header("x-two"), "a");
  EXPECT_FALSE(response->Has("x-bad"));
  EXPECT_FALSE(response->Has("injected"));
  EXPECT_FALSE(response->Header("date").empty());

  // The handler records a request before it answers, so once the answer is read the entry is
  // there.
  auto seen = Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/img/a%20b.jpg?width=1&x=%20");
  EXPECT_EQ(seen[0].path, "/img/a b.jpg");
  EXPECT_EQ(seen[0].raw_query, "width=1&x=%20");
  EXPECT_EQ(seen[0].version, 11u);
  // The client's own port, from getsockname, is the one the server sees as remote.
  EXPECT_EQ(seen[0].remote, "127.0.0.1:" + std::to_string(client.local_port()));
  // Compared as a list: order, repeated names and the case sent are kept, while spaces around a
  // value are trimmed and an empty value stays a field.
  const std::vector<RequestHeaders::Field> fields(seen[0].headers.begin(), seen[0].headers.end());
  const std::vector<RequestHeaders::Field> sent = {
      {"Host", "h"}, {"X-Test", "value"}, {"X-Empty", ""}, {"x-test", "again"}};
  EXPECT_EQ(fields, sent);
  EXPECT_EQ(seen[0].headers.Find("x-TEST"), "value");  // the first of that name
  EXPECT_EQ(seen[0].headers.Find("X-Other"), std::nullopt);
}

TEST_F(ServerTest, BodiesOfEveryMethodAreDiscardedAndTheConnectionIsReused) {
  const std::string big(200'000, 'y');
  RawClient client(port());
  // All five requests are sent before any answer is read. A body byte left unread would be taken
  // for the start of the next head, so the later answers also prove that each body was consumed
  // exactly.
  client.Send("POST /img/ad/12.jpg HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(big.size()) +
              "\r\n\r\n" + big);
  // Chunk sizes are hexadecimal: 10000 announces the 0x10000 = 65536 bytes that follow the 5-byte
  // chunk.
  client.Send(
      "PUT /img/ad/12.jpg HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n10000\r\n" +
      std::string(0x10000, 'z') + "\r\n0\r\n\r\n");
  client.Send("DELETE /img/ad/12.jpg HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc");
  // Outside the /img/ prefix: the listener answers 404 itself, yet must still discard the 4 body
  // bytes to reach the GET.
  client.Send("POST /nothing HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nabcd");
  client.Send("GET /img/ad/12.jpg HTTP/1.1\r\nHost: a\r\n\r\n");
  for (std::string method : {"POST", "PUT", "DELETE"}) {
    auto response = client.Read();
    ASSERT_TRUE(response.has_value()) << method;
    EXPECT_EQ(response->body, "handled " + method + " /img/ad/12.jpg");
  }
  auto outside = client.Read();
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->status, 404);
  auto last = client.Read();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->body, "handled GET /img/ad/12.jpg");
  // Four of the five, as the POST to /nothing never reached the handler.
  EXPECT_EQ(Seen().size(), 4u);
}

TEST_F(ServerTest, ClientWaitingForContinueGetsTheAnswerAndTheConnectionEnds) {
  RawClient client(port());
  client.Send("PUT /img/a HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 100000\r\n\r\n");
  auto response = client.Read();
  ASSERT_TRUE(response.has_value());
  // An interim 100 would have been read as the first answer, with an empty body. The final answer
  // coming first means the body was never asked for, and closing avoids having to guess whether
  // 100000 bytes will still follow.
  EXPECT_EQ(response->body, "handled PUT /img/a");
  EXPECT_EQ(response->Header("connection"), "close");
  std::string rest;
  EXPECT_TRUE(client.ReadToEnd(rest));
  EXPECT_EQ(rest, "");
}

TEST_F(ServerTest, PersistenceFollowsTheProtocolVersion) {
  struct Case {
    std::string head;
    std::string connection;  // expected Connection header
    bool stays_open;
  };
  // HTTP/1.1 persists unless told to close and says nothing about it; HTTP/1.0 closes unless
  // keep-alive is asked for, and the answer then confirms it. An absent header reads as "".
  const Case cases[] = {
      {"GET /img/a HTTP/1.1\r\nHost: a\r\n\r\n", "", true},
      {"GET /img/a HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "close", false},
      {"GET /img/a HTTP/1.0\r\n\r\n", "close", false},
      {"GET /img/a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    RawClient client(port());
    client.Send(c.head);
    auto response = client.Read();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->Header("connection"), c.connection);
    if (c.stays_open) {
      // Any answer on the same socket proves it is still served; the 404 needs no handler.
      client.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
      auto next = client.Read();
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->status, 404);
    } else {
      std::string rest;
      EXPECT_TRUE(client.ReadToEnd(rest));
      EXPECT_EQ(rest, "");
    }
  }
}

TEST_F(ServerTest, BadHeadsAreRefusedAndTheConnectionClosedWithoutTheHandler) {
  struct Case {
    std::string name;
    std::string bytes;
    int status;
  };
  const std::string huge(kMaxRequestHeadBytes + 10, 'a');
  const Case cases[] = {
      {"oversized head", "GET /img/ad/1.jpg HTTP/1.1\r\nHost: a\r\nX-Big: " + huge + "\r\n\r\n", 431},
      {"many fields",
       "GET /img/ad/1.jpg HTTP/1.1\r\nHost: a\r\n" +
           [] {
             std::string fields;
             // Each line is 111 bytes, so no single field is large: the limit must count the head
             // as a whole.
             while (fields.size() <= kMaxRequestHeadBytes)
               fields += "X-Field: " + std::string(100, 'b') + "\r\n";
             return fields;
           }() +
           "\r\n",
       431},
      {"garbage", "THIS IS NOT HTTP\r\n\r\n", 400},
      {"no Host on HTTP/1.1", "GET /img/a HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET /img/a HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"broken escape", "GET /img/%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"relative target", "GET img/a HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"bad field", "GET /img/a HTTP/1.1\r\nHost: a\r\nBad Field: x\r\n\r\n", 400},
      {"bad length", "POST /img/a HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n", 400},
      {"bad chunk", "POST /img/a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"HTTP/2.0", "GET /img/a HTTP/2.0\r\nHost: a\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port());
    // The result is not checked, because the server may refuse and close before a huge head is
    // fully sent.
    client.Send(c.bytes);
    auto response = client.Read();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->Header("connection"), "close");
    std::string rest;
    EXPECT_TRUE(client.ReadToEnd(rest));
    EXPECT_EQ(rest, "");
  }
  // This covers the bad chunk too: its head is valid, so the body has to be read before the
  // handler is called.
  EXPECT_EQ(Seen().size(), 0u);

  // A head of 1 MiB is within the limit.
  auto large = Exchange("GET /img/a HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(1 << 20, 'c') + "\r\n\r\n");
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->status, 200);
}

TEST_F(ServerTest, ClientThatLeavesBeforeItsAnswerCostsOnlyItsConnection) {
  behaviour_ = [](const ServerRequest&, ServerResponse& response) -> asio::awaitable<void> {
    // The delay gives the clients below time to disconnect before their answers are written.
    asio::steady_timer wait(co_await asio::this_coro::executor, 100ms);
    co_await wait.async_wait(asio::use_awaitable);
    response.body.assign(4 << 20, 'w');  // more than the socket buffers take
  };
  for (int i = 0; i < 3; ++i) {
    // The client is destroyed at the end of each pass, which closes its socket with the answer
    // unread.
    RawClient client(port());
    client.Send("GET /img/a HTTP/1.1\r\nHost: a\r\n\r\n");
  }
  RawClient reader(port());
  reader.Send("GET /img/a HTTP/1.1\r\nHost: a\r\n\r\n");
  auto response = reader.Read();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body.size(), size_t{4} << 20);
  // A failed write to a departed client is not logged as a fault.
  EXPECT_EQ(log_.Text(), "");
}

TEST(HttpServerOpen, PortFormIsDualStackAndATakenPortFails) {
  asio::io_context io;
  auto handler = [](const ServerRequest&, ServerResponse&) -> asio::awaitable<void> { co_return; };
  HttpServer server(io, "/img/", handler);
  ASSERT_TRUE(server.Open(0).ok());
  ASSERT_NE(server.port(), 0);

  boost::system::error_code error;
  for (const char* address : {"127.0.0.1", "::1"}) {
    asio::ip::tcp::socket client(io);
    // Nobody runs io here; the connect succeeds because the system completes the handshake for a
    // listening socket before any accept.
    client.connect({asio::ip::make_address(address), server.port()}, error);
    if (std::string(address) == "::1" && error) continue;  // no IPv6 on this machine
    EXPECT_FALSE(error) << address << ": " << error.message();
  }

  HttpServer second(io, "/img/", handler);
  auto taken = second.Open(server.port());
  ASSERT_FALSE(taken.ok());
  EXPECT_NE(taken.error().text.find("listen tcp"), std::string::npos) << taken.error().text;
}

// Connections spread over io_contexts of their own take them in turn, and each connection's handler runs on
// its context's thread.
TEST(HttpServerSpread, ConnectionsTakeTheContextsInTurn) {
  asio::io_context io(1);
  // One thread runs each context, so a thread id identifies the context.
  asio::io_context first(1), second(1);
  std::mutex mutex;
  std::vector<std::thread::id> ran_on;
  auto handler = [&](const ServerRequest&, ServerResponse& response) -> asio::awaitable<void> {
    // Handlers run on two threads, hence the lock. It is not held across a suspension, as no
    // co_await follows.
    std::lock_guard lock(mutex);
    ran_on.push_back(std::this_thread::get_id());
    response.body = "ok";
    co_return;
  };
  HttpServer server(io, "/img/", handler);
  ASSERT_TRUE(server.Open(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)).ok());
  server.SpreadConnections({&first, &second});
  asio::co_spawn(io, server.Serve(), asio::detached);
  // Without a guard, run() would return at once on a context that has no connection yet. The
  // accepting context needs none, since Serve() was spawned on it before its thread starts.
  auto keep_first = asio::make_work_guard(first);
  auto keep_second = asio::make_work_guard(second);
  std::thread accepting([&] { io.run(); }), one([&] { first.run(); }), two([&] { second.run(); });
  // Taken now because a joined thread no longer has its id.
  const std::thread::id first_thread = one.get_id(), second_thread = two.get_id();

  for (int i = 0; i < 4; ++i) {
    RawClient client(server.port());
    client.Send("GET /img/a.jpg HTTP/1.1\r\nHost: h\r\n\r\n");
    // Waiting for each answer before the next connect makes the order in ran_on the order of
    // acceptance.
    auto response = client.Read();
    ASSERT_TRUE(response.has_value()) << i;
    EXPECT_EQ(response->body, "ok");
  }
  // The guards and the accept loop would keep run() going, so the contexts are stopped before the
  // joins.
  io.stop(), first.stop(), second.stop();
  accepting.join(), one.join(), two.join();

  // With the threads joined, ran_on can be read without the mutex.
  ASSERT_EQ(ran_on.size(), 4u);
  EXPECT_EQ(ran_on[0], first_thread);
  EXPECT_EQ(ran_on[1], second_thread);
  EXPECT_EQ(ran_on[2], first_thread);
  EXPECT_EQ(ran_on[3], second_thread);
}
