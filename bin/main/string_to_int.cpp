/*
 * Checks the text's shape by hand, then lets std::from_chars do the arithmetic and the range
 * check.
 */
#include "bin/main/string_to_int.h"

#include <algorithm>
#include <charconv>

int64_t stringToInt(std::string_view str, int64_t defaultValue) {
  if (str.empty()) return defaultValue;
  std::string_view digits = str;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  // Only one sign was removed, so "+-5" fails here; from_chars would otherwise read "-5".
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return defaultValue;
  }
  // from_chars reads a leading "-" itself but not a "+".
  std::string_view number = str.front() == '+' ? digits : str;
  int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value, 10);
  // 9223372036854775808, one past the maximum, ends here.
  if (error != std::errc() || end != number.data() + number.size()) return defaultValue;
  return value;
}
