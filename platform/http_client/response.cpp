/*
 * Finds a response header by scanning the stored list in order.
 */
#include <algorithm>
#include <cctype>

#include "platform/http_client/http_messages.h"

const std::string* HttpResponse::Header(std::string_view name) const {
  auto same = [](char a, char b) {
    // A plain char may be negative, for which tolower is undefined.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  for (const HttpHeader& header : headers) {
    // The pointer aims into headers, so clearing or growing that vector invalidates it.
    if (std::ranges::equal(header.name, name, same)) return &header.value;
  }
  return nullptr;
}
