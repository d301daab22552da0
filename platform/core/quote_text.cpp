/*
 * Builds the quoted text one code point at a time: DecodeUtf8() tells well-formed sequences from
 * stray bytes, and each is then escaped or copied through.
 */
#include "platform/core/quote_text.h"

#include <cstdint>
#include <cstdio>

#include "platform/core/utf8.h"

namespace {

// The width comes from the digits argument, padded with zeros: value 7 with 2 digits gives 07.
void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t length = DecodeUtf8(text, i, cp);
    // Only one byte is escaped before decoding resumes, so a valid character right after a broken
    // sequence is still read whole.
    if (length == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    i += length;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Control characters without a short escape of their own, such as 0x1b, which becomes
        // \x1b.
        if (cp < 0x20 || cp == 0x7f) {
          AppendHex(out, "\\x", cp, 2);
        } else if (cp >= 0x80 && cp <= 0x9f) {  // C1 control characters
          AppendHex(out, "\\u", cp, 4);
        } else {
          AppendUtf8(out, cp);
        }
    }
  }
  out += '"';
  return out;
}
