/*
 * Finds the kind of an unquoted scalar by testing its spelling in a fixed order, with text as what
 * remains when nothing fits. The order matters where forms overlap: IsFloat would also accept 42,
 * so decimal integers are tried first. The syntax is checked before any conversion, because
 * from_chars by itself accepts a number followed by other characters. Each result except null
 * keeps the original spelling as its source.
 */
#include "models/config/plain_scalar.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

namespace {

// Empty input is refused, so a lone "+" or "-" does not pass as a number.
bool IsDigits(std::string_view s, bool (*accept)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!accept(c)) return false;
  }
  return true;
}
bool Decimal(char c) { return c >= '0' && c <= '9'; }
bool Octal(char c) { return c >= '0' && c <= '7'; }
bool Hex(char c) { return Decimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Removes one sign at most; "+-5" keeps its minus and ends up as text.
std::string_view WithoutSign(std::string_view s) {
  return (!s.empty() && (s[0] == '+' || s[0] == '-')) ? s.substr(1) : s;
}

bool IsNull(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool IsFloat(std::string_view s) {
  s = WithoutSign(s);
  size_t i = 0;
  size_t integer_digits = 0;
  while (i < s.size() && Decimal(s[i])) ++i, ++integer_digits;
  size_t fraction_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && Decimal(s[i])) ++i, ++fraction_digits;
  }
  // At least one digit must stand before or after the point: "5." and ".5" pass, "." and "e5" do
  // not.
  if (integer_digits == 0 && fraction_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // An exponent mark needs digits after it, so "1e" and "1e+" are text.
    if (!IsDigits(s.substr(i), Decimal)) return false;
    i = s.size();
  }
  return i == s.size();
}

double ParseFloat(std::string_view s) {
  // The sign is taken off here and applied at the end, because from_chars does not accept a
  // leading '+'.
  const bool negative = !s.empty() && s[0] == '-';
  const std::string_view body = WithoutSign(s);
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity; too small to represent becomes zero.
    const bool huge =
        body.find_first_of("eE") == std::string_view::npos || body[body.find_first_of("eE") + 1] != '-';
    value = huge ? std::numeric_limits<double>::infinity() : 0.0;
  }
  (void)end;
  return negative ? -value : value;
}

}  // namespace

ConfigValue ResolvePlainScalar(std::string text) {
  const std::string_view s = text;
  if (IsNull(s)) return ConfigValue();
  if (s == "true" || s == "True" || s == "TRUE") return ConfigValue::Boolean(true, std::move(text));
  if (s == "false" || s == "False" || s == "FALSE") return ConfigValue::Boolean(false, std::move(text));

  // Leading zeros do not mean octal: 0123 is the integer 123.
  if (IsDigits(WithoutSign(s), Decimal)) {
    const std::string_view digits = s[0] == '+' ? s.substr(1) : s;  // from_chars takes '-' but not '+'
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      return ConfigValue::Integer(value, std::move(text));
    }
    // Beyond the 64-bit range: still a number, as a floating-point one.
    const double number = ParseFloat(s);
    return ConfigValue::Float(number, std::move(text));
  }
  // No sign is allowed before these prefixes: 0o17 is 15 and 0x1F is 31, but -0x10 is text.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    const bool octal = s[1] == 'o';
    const std::string_view digits = s.substr(2);
    if (IsDigits(digits, octal ? Octal : Hex)) {
      int64_t value = 0;
      const auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), value, octal ? 8 : 16);
      if (ec == std::errc() && end == digits.data() + digits.size()) {
        return ConfigValue::Integer(value, std::move(text));
      }
      // Unlike an oversized decimal, which becomes a float, 0xFFFFFFFFFFFFFFFF stays text, since
      // the target is a signed integer.
      return ConfigValue::Text(std::move(text));  // beyond 64 bits: kept as the text it is
    }
  }

  if (IsFloat(s)) {
    // Converted before text is moved away, because s only views its bytes.
    const double number = ParseFloat(s);
    return ConfigValue::Float(number, std::move(text));
  }
  const std::string_view body = WithoutSign(s);
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    const double inf = std::numeric_limits<double>::infinity();
    return ConfigValue::Float(s[0] == '-' ? -inf : inf, std::move(text));
  }
  // NaN takes no sign, so "-.nan" is text.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return ConfigValue::Float(std::numeric_limits<double>::quiet_NaN(), std::move(text));
  }
  // Words such as yes, no and on also end here as text.
  return ConfigValue::Text(std::move(text));
}
