// A fault that escapes the handler: logged with the stack of the throw, that connection closed without an
// answer, everything else served on.
#include <stdexcept>
#include <vector>

#include "tests/http_server/server_fixture.h"

namespace {

[[gnu::noinline]] void ThrowFromDeepInside(const std::string& path) {
  if (path == "/img/std") throw std::runtime_error("boom at " + path);
  if (path == "/img/library") (void)std::vector<int>{}.at(3);  // thrown inside the standard library
  if (path == "/img/other") throw 42;
}

}  // namespace

TEST_F(ServerTest, FaultInTheHandlerIsLoggedAndClosesOnlyItsConnection) {
  behaviour_ = [](const ServerRequest& request, ServerResponse& response) -> asio::awaitable<void> {
    ThrowFromDeepInside(request.path);
    response.body = "fine";
    co_return;
  };

  RawClient bystander(port());  // a keep-alive connection open across the faults
  bystander.Send("GET /img/ok HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(bystander.Read().has_value());

  struct Case {
    std::string path;
    std::string what;
  };
  const Case cases[] = {
      {"/img/std", "boom at /img/std"},
      {"/img/library", "vector::_M_range_check"},
      {"/img/other", "exception of a type other than std::exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RawClient client(port());
    client.Send("GET " + c.path + " HTTP/1.1\r\nHost: a\r\n\r\n");
    std::string answer;
    EXPECT_TRUE(client.ReadToEnd(answer));
    EXPECT_EQ(answer, "") << "closed without a response";

    const std::string log = log_.Text();
    const std::string head = "http: panic serving 127.0.0.1:" + std::to_string(client.local_port()) + ": ";
    const size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t line_end = log.find('\n', at);
    EXPECT_NE(log.substr(at + head.size(), line_end - at - head.size()).find(c.what), std::string::npos)
        << log;
    // The trace follows on the next lines of the same entry (up to the next entry's date prefix).
    size_t entry_end = log.find("\n20", line_end);
    const std::string trace =
        log.substr(line_end + 1, entry_end == std::string::npos ? log.npos : entry_end - line_end);
    EXPECT_LE(trace.size(), kPanicTraceMaxBytes + 1);
    EXPECT_EQ(trace.rfind("0# ", 0), 0u) << trace;
    EXPECT_NE(trace.find("ThrowFromDeepInside"), std::string::npos) << trace;
  }

  bystander.Send("GET /img/ok HTTP/1.1\r\nHost: a\r\n\r\n");
  auto still = bystander.Read();
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->body, "fine");
  auto fresh = Exchange("GET /img/ok HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->body, "fine");
}
