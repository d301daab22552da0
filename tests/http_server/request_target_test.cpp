/*
 * Runs three string functions over fixed inputs, with no socket or listener involved.
 * ParseRequestTarget splits a target and percent-decodes its path, but leaves dot segments and the
 * query as they came. CleanPath resolves the dots and doubled slashes of a path, and EscapePath
 * turns a decoded path back into URL text.
 */
#include "platform/http_server/request_target.h"

#include <gtest/gtest.h>

// The result starts with a slash, and ".." at the root is dropped. A final slash survives ("/a/./"
// gives "/a/"), but a final dot segment leaves none ("/a/b/." gives "/a/b"). Only "." and ".." are
// special; "..." is a plain name.
TEST(CleanPath, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"a/b", "/a/b"},
      {"/", "/"},
      {"//", "/"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../../a", "/a"},
      {"/a/b/../../..", "/"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/a/b/", "/a/b/"},
      {"/a/b//", "/a/b/"},
      {"/a/./", "/a/"},
      {"/.../..a/a..", "/.../..a/a.."},
      {"/img/ad/../ad/12.jpg", "/img/ad/12.jpg"},
      {"//img/ad/12.jpg", "/img/ad/12.jpg"},
  };
  for (const auto& [path, clean] : cases) EXPECT_EQ(CleanPath(path), clean) << path;
}

TEST(ParseRequestTarget, Forms) {
  struct Case {
    std::string method, target;
    bool ok;
    bool asterisk;
    std::string path, query;
  };
  const Case cases[] = {
      {"GET", "/img/a%20b.jpg?width=1&x=%20", true, false, "/img/a b.jpg", "width=1&x=%20"},
      {"GET", "/a+b%2Fc", true, false, "/a+b/c", ""},
      {"GET", "/a?b?c", true, false, "/a", "b?c"},
      {"GET", "/a?", true, false, "/a", ""},
      {"GET", "//img/x", true, false, "//img/x", ""},  // no authority in an origin-form target
      {"GET", "http://example.com/img/x?y=1", true, false, "/img/x", "y=1"},
      {"GET", "http://example.com", true, false, "", ""},
      {"GET", "http://example.com?q", true, false, "", "q"},
      {"OPTIONS", "*", true, true, "", ""},
      {"CONNECT", "example.com:443", true, false, "", ""},
      {"CONNECT", "/img/../x", true, false, "/img/../x", ""},
      {"GET", "example.com:443", false, false, "", ""},
      {"GET", "img/x", false, false, "", ""},
      {"GET", "/img/%zz", false, false, "", ""},
      {"GET", "/img/%4", false, false, "", ""},
      {"GET", "/img/%", false, false, "", ""},
  };
  for (const auto& c : cases) {
    auto parsed = ParseRequestTarget(c.method, c.target);
    ASSERT_EQ(parsed.ok(), c.ok) << c.target;
    // A refused target has no value to read, so the remaining columns of those rows are mere
    // fillers.
    if (!c.ok) continue;
    EXPECT_EQ(parsed->asterisk, c.asterisk) << c.target;
    EXPECT_EQ(parsed->path, c.path) << c.target;
    EXPECT_EQ(parsed->raw_query, c.query) << c.target;
  }
}

TEST(EscapePath, KeepsPathCharactersAndEscapesTheRest) {
  EXPECT_EQ(EscapePath("/a-b_c.d~e/!$&'()*+,;=:@"), "/a-b_c.d~e/!$&'()*+,;=:@");
  // A percent sign is escaped too, so the input must be a decoded path: "%20" would come out as
  // "%2520". Bytes beyond ASCII are escaped one by one, with upper-case digits.
  EXPECT_EQ(EscapePath("/a b?c#d%e\"<>\xC3\xA9"), "/a%20b%3Fc%23d%25e%22%3C%3E%C3%A9");
}
