#include "platform/core/quote_text.h"

#include <gtest/gtest.h>

#include <string_view>

TEST(QuoteText, EscapesQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"config", "\"config\""},
      {"", "\"\""},
      {"[/srv/app/data]", "\"[/srv/app/data]\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {"\x01\x1f\x7f", R"("\x01\x1f\x7f")"},
      {"/srv/图片", "\"/srv/图片\""},  // printable UTF-8 is kept
      {"\xc2\x85", R"("\u0085")"},     // a C1 control character
      {"bad\xff", R"("bad\xff")"},     // a byte that is not UTF-8
      // Sequences that only look like UTF-8: overlong, a surrogate, beyond U+10FFFF, cut short.
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xe5\x9b", R"("\xe5\x9b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteText(c.in), c.out) << c.in;
}
