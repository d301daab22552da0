/*
 * Checks the functions that take a request apart: signed decimals, values from a query string, and
 * the parts of an image path. Each test runs one function over a table of rows and shares no state
 * with the others, so rows can be added freely. The tables complement each other: the query
 * "width=%2B300" yields "+300", which stringToInt reads as 300, while "width=+300" yields " 300",
 * which it refuses.
 */
#include <gtest/gtest.h>

#include <limits>

#include "bin/main/query.h"
#include "bin/main/route.h"
#include "bin/main/string_to_int.h"

// The loop passes 7 as the fallback, so a row wanting 7 expects the text to be refused, except
// "007", whose value is 7. The whole text must be a number, and the range is not symmetric:
// 9223372036854775808 is one too large, yet its negative still fits.
TEST(StringToInt, ReadsSignedDecimalsWithinSixtyFourBits) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"", 7},
      {"300", 300},
      {"+300", 300},
      {"-5", -5},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", 7},
      {"99999999999999999999", 7},
      {"abc", 7},
      {" 300", 7},
      {"300 ", 7},
      {"1.5", 7},
      {"1e3", 7},
      {"1_000", 7},
      {"0x10", 7},
      {"+", 7},
      {"-", 7},
      {"+-1", 7},
      {"--1", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(stringToInt(c.text, 7), c.want) << '"' << c.text << '"';
}

// A piece with a bad escape or a semicolon is dropped and the search goes on, so
// "width=30%zz&width=40" gives 40. Names are decoded too: "wid%74h" is "width".
TEST(FirstQueryValue, FollowsFormEncodingAndDropsBadPieces) {
  struct Case {
    const char* query;
    const char* name;
    // nullopt means that no usable piece has the name; an empty string means that it is there
    // without a value.
    std::optional<std::string> want;
  } cases[] = {
      {"width=300", "width", "300"},
      {"width=300&width=50", "width", "300"},
      {"width=%2B300", "width", "+300"},
      {"width=+300", "width", " 300"},
      {"width=%20300", "width", " 300"},
      {"width=", "width", ""},
      {"width", "width", ""},
      {"width=300;height=200", "width", std::nullopt},
      {"width=300;height=200", "height", std::nullopt},
      {"width=30%zz&width=40", "width", "40"},
      {"wid%74h=12", "width", "12"},
      {"width=%4", "width", std::nullopt},
      {"&&width=5&", "width", "5"},
      {"fit=inside&width=1", "fit", "inside"},
      {"a=1", "width", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstQueryValue(c.query, c.name), c.want) << c.query << " " << c.name;
}

// The id takes as much as it can, then one character of any kind but a newline, then the
// extension. In "abcjpeg" the "c" serves as the point and leaves "ab"; in "12jpgxjpg" the "x"
// does, so the id keeps its own "jpg".
TEST(MatchImageRoute, LeftmostFirstWithAnUnescapedPoint) {
  struct Case {
    const char* path;
    const char* group;
    const char* id;
    const char* extension;
  } fits[] = {
      {"/img/ad/12.jpg", "ad", "12", "jpg"},   {"/img/ad/12.jpeg", "ad", "12", "jpeg"},
      {"/img/ad/12.png", "ad", "12", "png"},   {"/img/ad/12.webp", "ad", "12", "webp"},
      {"/img/ad/12xjpg", "ad", "12", "jpg"},   {"/img/ad/12/jpg", "ad", "12", "jpg"},
      {"/img/ad/abcjpeg", "ad", "ab", "jpeg"}, {"/img/ad/12jpgxjpg", "ad", "12jpg", "jpg"},
      {"/img/AD/Z9.png", "AD", "Z9", "png"},
  };
  for (const auto& c : fits) {
    auto route = MatchImageRoute(c.path);
    ASSERT_TRUE(route) << c.path;
    EXPECT_EQ(route->group, c.group) << c.path;
    EXPECT_EQ(route->id, c.id) << c.path;
    EXPECT_EQ(route->extension, c.extension) << c.path;
  }
  // Each path breaks one rule: an unknown or capitalised extension, something after the extension,
  // a missing part, or a character other than a letter or digit in the group or id.
  for (const char* path :
       {"/img/ad/12.gif", "/img/ad/12.JPG", "/img/ad/12.jpg/", "/img/ad/12", "/img/ad/1-2.jpg",
        "/img/ad/12.jpg.jpg", "/img/a_b/12.jpg", "/img/", "/img/ad/12\njpg", "/img/ad/12.jpg\n"}) {
    EXPECT_FALSE(MatchImageRoute(path)) << path;
  }
}
