// A fault that escapes the handler: logged with the stack of the throw, that connection closed without an
// answer, everything else served on.
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/http_server/server_fixture.h"

namespace {

const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (\S+\.cpp:\d+: )?)");

[[gnu::noinline]] void ThrowFromDeepInside(const std::string& path) {
  if (path == "/img/std" || path.starts_with("/img/ctl")) throw std::runtime_error("boom at " + path);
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
      {"/img/ctl%0A2026/12/21%2009:00:00%20x.cpp:1:%20forged%1B[0m",
       R"(boom at /img/ctl\x0a2026/12/21 09:00:00 x.cpp:1: forged\x1b[0m)"},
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
    const size_t line_start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    const std::string prefix = log.substr(line_start, at - line_start);
    EXPECT_TRUE(std::regex_match(prefix, kPrefix)) << prefix;
    size_t line_end = log.find('\n', at);
    EXPECT_NE(log.substr(at + head.size(), line_end - at - head.size()).find(c.what), std::string::npos)
        << log;
    // The trace follows, one frame a line, each an entry with the same prefix.
    std::string trace;
    for (size_t next = line_end + 1; next < log.size() && log.compare(next, prefix.size(), prefix) == 0;
         next = line_end + 1) {
      line_end = log.find('\n', next);
      const std::string frame = log.substr(next + prefix.size(), line_end - next - prefix.size());
      if (!std::regex_search(frame, std::regex(R"(^\d+# )"))) break;
      trace += frame + "\n";
    }
    EXPECT_LE(trace.size(), kPanicTraceMaxBytes + 1);
    EXPECT_EQ(trace.rfind("0# ", 0), 0u) << log;
    EXPECT_NE(trace.find("ThrowFromDeepInside"), std::string::npos) << log;
  }
  // No line that is not an entry: the fault's text cannot start one either.
  std::istringstream lines(log_.Text());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_search(line, kPrefix)) << line;
  }

  bystander.Send("GET /img/ok HTTP/1.1\r\nHost: a\r\n\r\n");
  auto still = bystander.Read();
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->body, "fine");
  auto fresh = Exchange("GET /img/ok HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->body, "fine");
}
