/*
 * Finds one form value by consuming the raw query piece by piece. Splitting comes before decoding,
 * so an escaped "%26" stays inside its value.
 */
#include "bin/main/query.h"

#include "platform/core/percent_decoding.h"

std::optional<std::string> FormUnescape(std::string_view text) { return PercentDecode(text, true); }

std::optional<std::string> FirstQueryValue(std::string_view raw_query, std::string_view name) {
  while (!raw_query.empty()) {
    auto amp = raw_query.find('&');
    std::string_view piece = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    auto eq = piece.find('=');
    std::string_view raw_name = piece.substr(0, eq);
    std::string_view raw_value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    auto decoded_name = FormUnescape(raw_name);
    if (!decoded_name) continue;
    auto decoded_value = FormUnescape(raw_value);
    // A malformed value does not end the search: "width=%zz&width=5" gives "5" for width.
    if (!decoded_value) continue;
    if (*decoded_name == name) return decoded_value;
  }
  return std::nullopt;
}
