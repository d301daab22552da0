// The UTF-8, URI character and URL redaction helpers of platform/core.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/redacted_url.h"
#include "platform/core/uri_characters.h"
#include "platform/core/utf8.h"

// The accepted rows sit on both sides of each length boundary: 0x7f and 0x80, 0x7ff and 0x800,
// 0xffff and 0x10000.
TEST(Utf8, DecodesWellFormedSequencesOnlyAndAppendsThemBack) {
  const struct {
    std::string_view bytes;
    size_t length;  // 0: refused
    // For example, e5 9b be carries the bits 0x5, 0x1b and 0x3e: 0x5000 + 0x6c0 + 0x3e = 0x56fe.
    uint32_t code_point;
  } cases[] = {
      {"A", 1, 0x41},
      {"\x7f", 1, 0x7f},
      {"\xc2\x80", 2, 0x80},
      {"\xdf\xbf", 2, 0x7ff},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xe5\x9b\xbe", 3, 0x56fe},
      {"\xef\xbf\xbf", 3, 0xffff},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", 4, 0x10ffff},
      {"\x80", 0, 0},              // a continuation byte first
      {"\xc0\x80", 0, 0},          // overlong forms
      {"\xc1\xbf", 0, 0},          //
      {"\xe0\x9f\xbf", 0, 0},      //
      {"\xf0\x8f\xbf\xbf", 0, 0},  //
      {"\xed\xa0\x80", 0, 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0},  //
      {"\xe5\x9b", 0, 0},          // cut short
      {"\xc3\x28", 0, 0},          // a continuation byte missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    uint32_t code_point = 0;
    ASSERT_EQ(DecodeUtf8(c.bytes, 0, code_point), c.length);
    // A refused sequence has no code point to compare or to encode again.
    if (c.length == 0) continue;
    EXPECT_EQ(code_point, c.code_point);
    // Encoding must restore the very same bytes, which also ties AppendUtf8 to the shortest form.
    std::string again;
    AppendUtf8(again, code_point);
    EXPECT_EQ(again, c.bytes);
  }
}

TEST(UriCharacters, ClassesAreTheSetsOfRfc3986) {
  const std::string alpha = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", digit = "0123456789";
  const std::string unreserved = alpha + digit + "-._~", sub_delims = "!$&'()*+,;=";
  const struct {
    const char* name;
    bool (*is)(char);
    std::string members;
  } classes[] = {
      {"ALPHA", IsUriAlpha, alpha},
      {"DIGIT", IsUriDigit, digit},
      {"ALPHA / DIGIT", IsUriAlnum, alpha + digit},
      {"unreserved", IsUnreserved, unreserved},
      {"sub-delims", IsSubDelim, sub_delims},
      {"pchar", IsPathChar, unreserved + sub_delims + ":@"},
      {"scheme", IsSchemeChar, alpha + digit + "+-."},
  };
  for (const auto& c : classes) {
    // Trying every byte value catches members wrongly let in as well as those left out.
    for (int byte = 0; byte < 256; ++byte) {
      // Where char is signed, values from 128 up become negative here, so the predicates are tried
      // with negative arguments too.
      const char ch = static_cast<char>(byte);
      // find searches just the string's own characters, so byte 0 counts as no member; strchr
      // would have matched the terminator.
      EXPECT_EQ(c.is(ch), c.members.find(ch) != std::string::npos) << c.name << " " << byte;
    }
  }
}

TEST(RedactedUrl, MasksThePasswordOfTheUserPartAndNothingElse) {
  const struct {
    std::string_view url, shown;
  } cases[] = {
      {"http://user:secret@host/a.png", "http://user:xxxxx@host/a.png"},
      {"https://user:secret@host", "https://user:xxxxx@host"},
      {"http://:secret@host:8080/a?b#c", "http://:xxxxx@host:8080/a?b#c"},
      {"http://user:se:cr@et@host/", "http://user:xxxxx@host/"},  // up to the last "@" of the authority
      {"http://user@host/a.png", "http://user@host/a.png"},       // no password
      {"http://user:@host/", "http://user:xxxxx@host/"},
      {"http://host/a:b@c", "http://host/a:b@c"},  // "@" in the path, query or fragment
      {"http://host?a:b@c", "http://host?a:b@c"},
      {"http://host#a:b@c", "http://host#a:b@c"},
      {"user:secret@host/a.png", "user:secret@host/a.png"},  // no authority without "://"
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedUrl(c.url), c.shown) << c.url;
}
