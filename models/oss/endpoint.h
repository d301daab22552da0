// The storage endpoint as the client keeps it: scheme, network location and addressing style. Digesting an
// endpoint contacts nobody; it only parses the text the way a URL parser reads a host.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/result.h"

struct Endpoint {
  std::string scheme;       // "http" or "https"
  std::string location;     // host with its port, if any; IPv6 literals keep their brackets
  bool path_style = false;  // IP hosts: scheme://location/bucket/key; names: scheme://bucket.location/key
};

// "http://" and "https://" choose the scheme; any other text is an http network location as a whole. A path,
// query, fragment or user part is dropped. An empty endpoint is accepted (http, empty host, virtual-host).
// A text that does not parse gives the parser's error, such as
//   parse "http://a b": invalid character " " in host name
Result<Endpoint> ParseEndpoint(std::string_view endpoint);

// True when `location` (host with optional port) names an IPv4 or IPv6 address.
bool LocationIsIpAddress(std::string_view location);
