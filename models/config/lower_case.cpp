/*
 * Lower-cases text one code point at a time: ASCII by arithmetic, the rest by decoding, mapping
 * and encoding again.
 */
#include "models/config/lower_case.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "platform/core/utf8.h"

namespace {

// Created once, on the first call, and kept from then on. It is null when the locale is missing,
// which LowerCase checks before using it.
locale_t Utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t locale = Utf8Locale();
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t length = DecodeUtf8(text, i, cp);
    if (length == 0) {  // not UTF-8: keep the byte
      out += text[i];
      ++i;
      continue;
    }
    uint32_t lower = cp;
    if (locale != static_cast<locale_t>(0)) {
      lower = static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), locale));
      if (lower > 0x10ffff || (lower >= 0xd800 && lower <= 0xdfff)) lower = cp;
    }
    AppendUtf8(out, lower);
    // Advances by the bytes read, since the lower-case form may have another length.
    i += length;
  }
  return out;
}
