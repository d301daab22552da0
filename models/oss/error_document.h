// The service's XML error document:
//   <Error><Code>NoSuchKey</Code><Message>...</Message><RequestId>...</RequestId><HostId>...</HostId>
//          <Endpoint>...</Endpoint><EC>0026-00000001</EC></Error>
// read by a small strict reader of our own: well-formed up to the end of the root element, entities and
// CDATA undone, unknown elements skipped, text and markup after the root ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct ErrorDocument {
  std::string code;
  std::string message;
  std::string request_id;
  std::string host_id;
  std::string endpoint;
  std::string ec;
};

// nullopt when the text is not well-formed XML or its root element is not "Error".
std::optional<ErrorDocument> ParseErrorDocument(std::string_view text);
