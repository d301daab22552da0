#include "platform/core/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/core/stderr_capture.h"

namespace {

// The lines of `text`, each without its line feed; the text must end with one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // std::getline also returns a last line that lacks its line feed, so only this check notices an
  // unterminated entry.
  EXPECT_TRUE(text.ends_with('\n')) << text;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The entry's message after its date and time (and source position, when enabled); "" when it has none.
std::string MessageOf(const std::string& line) {
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (log_test\.cpp:\d+: )?)");
  std::smatch match;
  // A line without a prefix comes back marked, so the caller's comparison fails and shows the
  // whole line.
  if (!std::regex_search(line, match, prefix)) return "<no prefix> " + line;
  return match.suffix();
}

}  // namespace

TEST(LogJoin, ItemsAreJoinedByBlanksInTheirPlainForm) {
  using namespace std::chrono_literals;
  EXPECT_EQ(logging::Join("URL 格式错误", std::vector<std::string>{}), "URL 格式错误 []");
  EXPECT_EQ(logging::Join("a", std::vector<std::string>{"x", "y"}, 7, Error{"boom"}), "a [x y] 7 boom");
  EXPECT_EQ(logging::Join("retrying in", 5ms, 1s, 40ms, 1280ms), "retrying in 5ms 1s 40ms 1.28s");
}

// The first check needs the source position still off, so nothing that runs earlier in the same
// process may enable it.
TEST(LogPrefix, DateAndTimeThenSourcePositionOnceEnabled) {
  std::regex date_time(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} $)");
  EXPECT_TRUE(std::regex_match(logging::Prefix(std::source_location::current()), date_time));
  logging::EnableSourcePosition();
  std::regex with_position(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} log_test\.cpp:\d+: $)");
  EXPECT_TRUE(std::regex_match(logging::Prefix(std::source_location::current()), with_position));
}

TEST(LogEscape, ControlBytesBecomeHexEverythingElseStays) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"GET /img/ad/1.jpg", "GET /img/ad/1.jpg"},
      {"a\nb", R"(a\x0ab)"},
      {"a\rb", R"(a\x0db)"},
      {"\r\n", R"(\x0d\x0a)"},
      {"\x1b[2J\x1b]0;title\a", R"(\x1b[2J\x1b]0;title\x07)"},
      {"a\0b"s, R"(a\x00b)"},
      {"\t \x1f\x7f", R"(\x09 \x1f\x7f)"},
      {"获取图片失败 ü", "获取图片失败 ü"},
      // C1 controls and the line and paragraph separators, in UTF-8 or as lone bytes, byte by byte.
      {"a\xc2\x9b"
       "31mb",
       R"(a\xc2\x9b31mb)"},
      {"\xc2\x80\xc2\x85\xc2\x9f", R"(\xc2\x80\xc2\x85\xc2\x9f)"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"(a\xe2\x80\xa8b\xe2\x80\xa9)"},
      {"\x9b"
       "2J \x80 \x85",
       R"(\x9b2J \x80 \x85)"},
      {"\xc3\x9b", "\xc3\x9b"},  // U+00DB: a letter whose second byte is 0x9B
      {"\xc2\xa0\xe2\x80\xa7\xe2\x80\xaa", "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaa"},  // their neighbours stay
      // Broken UTF-8 outside that range stays; a C1 byte after a broken lead is still escaped.
      {"\xff\xfe\xc3 \xe2\x80", "\xff\xfe\xc3 \xe2\\x80"},
      {"\xc0\x9b \xed\xa0\x80", "\xc0\\x9b \xed\xa0\\x80"},  // overlong and surrogate forms are not UTF-8
      {R"(C:\x0a\\)", R"(C:\x0a\\)"},                        // backslashes are kept
      {"~!\"#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}", "~!\"#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logging::Escaped(c.text), c.escaped) << c.escaped;
    std::string appended = "kept ";
    logging::AppendEscaped(appended, c.text);
    EXPECT_EQ(appended, "kept " + c.escaped);
  }
  // Every byte value, none of them in a UTF-8 sequence here: exactly the 33 ASCII and 32 C1 control bytes
  // grow to four.
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string escaped = logging::Escaped(all);
  EXPECT_EQ(escaped.size(), 256u + 65u * 3u);
  EXPECT_EQ(escaped.find_first_of(all.substr(0, 0xa0).erase(0x20, 0x5f)), std::string::npos);
}

TEST(LogWrite, EveryLineOnStandardErrorStartsWithItsPrefix) {
  StderrCapture capture;
  // The line feed is followed by what looks like a genuine prefix; unescaped, it would pass for a
  // separate entry.
  const std::string forged = "/img/ad/1\n2026/12/21 09:00:00 handler.cpp:13: FORGED.jpg";
  Log("GET", forged);
  Log("获取图片失败", "jpg", Error{"sql: no rows in result set"});
  Log("URL 格式错误", std::vector<std::string>{"a\r", "b"});
  logging::WriteWithLines("http: panic serving 127.0.0.1:1: bad\nfault\x1b[0m", "0# f() at a.cpp:1\n1# g()");
  logging::WriteRaw("数据长度: 1234\n");
  logging::WriteRaw("Sub-image \x1b at\nzero");

  const std::vector<std::string> lines = Lines(capture.Text());
  // Three Log calls give three lines, WriteWithLines gives its message plus two, and each WriteRaw
  // gives one. The second raw text has no line feed of its own, yet must end up terminated. The
  // assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(lines.size(), 8u) << capture.Text();
  EXPECT_EQ(MessageOf(lines[0]), R"(GET /img/ad/1\x0a2026/12/21 09:00:00 handler.cpp:13: FORGED.jpg)");
  EXPECT_EQ(MessageOf(lines[1]), "获取图片失败 jpg sql: no rows in result set");
  EXPECT_EQ(MessageOf(lines[2]), R"(URL 格式错误 [a\x0d b])");
  EXPECT_EQ(MessageOf(lines[3]), R"(http: panic serving 127.0.0.1:1: bad\x0afault\x1b[0m)");
  EXPECT_EQ(MessageOf(lines[4]), "0# f() at a.cpp:1");
  EXPECT_EQ(MessageOf(lines[5]), "1# g()");
  // Cutting the message's length off the end of a line leaves its prefix, time included.
  EXPECT_EQ(lines[3].substr(0, lines[3].size() - MessageOf(lines[3]).size()),
            lines[5].substr(0, lines[5].size() - MessageOf(lines[5]).size()))
      << "a report's lines share their prefix";
  EXPECT_EQ(lines[6], "数据长度: 1234");  // written as it is, without a prefix
  EXPECT_EQ(lines[7], R"(Sub-image \x1b at\x0azero)");
}
