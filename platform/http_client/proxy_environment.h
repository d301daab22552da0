// The proxy settings of the usual environment variables, read once when a client is made. libcurl reads
// only the lower-case http_proxy (upper-case HTTP_PROXY is ignored for CGI safety), so the client resolves
// all of them itself and hands libcurl explicit values.
#pragma once

#include <string>
#include <string_view>

struct ProxyEnvironment {
  std::string http;      // http_proxy, else HTTP_PROXY
  std::string https;     // https_proxy, else HTTPS_PROXY
  std::string no_proxy;  // no_proxy, else NO_PROXY

  static ProxyEnvironment FromProcess();
  // The proxy for a URL of this scheme ("http" or "https"), "" for none.
  const std::string& ForScheme(std::string_view scheme) const { return scheme == "https" ? https : http; }
};
