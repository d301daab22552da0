#include "platform/core/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

TEST(LogJoin, ItemsAreJoinedByBlanksInTheirPlainForm) {
  using namespace std::chrono_literals;
  EXPECT_EQ(logging::Join("URL 格式错误", std::vector<std::string>{}), "URL 格式错误 []");
  EXPECT_EQ(logging::Join("a", std::vector<std::string>{"x", "y"}, 7, Error{"boom"}), "a [x y] 7 boom");
  EXPECT_EQ(logging::Join("retrying in", 5ms, 1s, 40ms, 1280ms), "retrying in 5ms 1s 40ms 1.28s");
}

TEST(LogPrefix, DateAndTimeThenSourcePositionOnceEnabled) {
  std::regex date_time(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} $)");
  EXPECT_TRUE(std::regex_match(logging::Prefix(std::source_location::current()), date_time));
  logging::EnableSourcePosition();
  std::regex with_position(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} log_test\.cpp:\d+: $)");
  EXPECT_TRUE(std::regex_match(logging::Prefix(std::source_location::current()), with_position));
}
