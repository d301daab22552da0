// ServerResponse's two header setters for the fuzz build, which leaves out the listener's coroutine code
// (http_server.cpp) that holds them in the service.
#include <strings.h>
#include <algorithm>

#include "platform/http_server/http_server.h"

void ServerResponse::SetHeader(std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const auto& header) {
    return header.first.size() == name.size() &&
           ::strncasecmp(header.first.data(), name.data(), name.size()) == 0;
  });
  AddHeader(name, value);
}

void ServerResponse::AddHeader(std::string_view name, std::string_view value) {
  headers.emplace_back(std::string(name), std::string(value));
}
