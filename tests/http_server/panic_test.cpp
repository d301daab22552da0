// A fault that escapes the handler: logged with the stack of the throw, that connection closed without an
// answer, everything else served on.
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/http_server/server_fixture.h"

namespace {

// The length of the entry prefix "2026/12/21 01:02:03 " at the start of `line` (this test's process never
// enables source positions), or 0.
size_t PrefixLength(std::string_view line) {
  constexpr std::string_view kShape = "0000/00/00 00:00:00 ";
  if (line.size() < kShape.size()) return 0;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool ok =
        kShape[i] == '0' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == kShape[i];
    if (!ok) return 0;
  }
  return kShape.size();
}

// "N# ..." as a frame of a trace starts.
bool IsFrame(std::string_view line) {
  const size_t digits = line.find_first_not_of("0123456789");
  return digits != 0 && digits != std::string_view::npos && line.substr(digits).starts_with("# ");
}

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
    EXPECT_TRUE(PrefixLength(prefix) == prefix.size() && !prefix.empty()) << prefix;
    size_t line_end = log.find('\n', at);
    EXPECT_NE(log.substr(at + head.size(), line_end - at - head.size()).find(c.what), std::string::npos)
        << log;
    // The trace follows, one frame a line, each an entry with the same prefix.
    std::string trace;
    for (size_t next = line_end + 1; next < log.size() && log.compare(next, prefix.size(), prefix) == 0;
         next = line_end + 1) {
      line_end = log.find('\n', next);
      const std::string frame = log.substr(next + prefix.size(), line_end - next - prefix.size());
      if (!IsFrame(frame)) break;
      trace += frame + "\n";
    }
    EXPECT_LE(trace.size(), kPanicTraceMaxBytes + 1);
    EXPECT_EQ(trace.rfind("0# ", 0), 0u) << log;
    EXPECT_NE(trace.find("ThrowFromDeepInside"), std::string::npos) << log;
  }
  // No line that is not an entry: the fault's text cannot start one either.
  std::istringstream lines(log_.Text());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_GT(PrefixLength(line), 0u) << line;
  }

  bystander.Send("GET /img/ok HTTP/1.1\r\nHost: a\r\n\r\n");
  auto still = bystander.Read();
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->body, "fine");
  auto fresh = Exchange("GET /img/ok HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->body, "fine");
}
