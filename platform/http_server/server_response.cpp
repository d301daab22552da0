/*
 * Keeps header lines in the order they were added; setting a name erases its earlier lines first,
 * so the new one goes last.
 */
#include "platform/http_server/server_response.h"

#include <boost/beast/core/string.hpp>

void ServerResponse::SetHeader(std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const auto& header) { return boost::beast::iequals(header.first, name); });
  AddHeader(name, value);
}

void ServerResponse::AddHeader(std::string_view name, std::string_view value) {
  headers.emplace_back(std::string(name), std::string(value));
}
