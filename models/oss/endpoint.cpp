// Endpoint digestion. The host is read by the rules of a strict URL parser: the authority is what follows
// "//" up to the first "/" (after "#" and "?" were cut off), user information ends at its last "@", a port is
// digits only, a host may use %-escapes for non-ASCII bytes only, and the characters a host can never hold
// are refused. Errors read `parse "<url>": <reason>`.
#include "models/oss/endpoint.h"

#include <arpa/inet.h>

#include <optional>

#include "platform/core/percent_decoding.h"
#include "platform/core/quote_text.h"
#include "platform/core/redacted_url.h"
#include "platform/core/uri_characters.h"

namespace {

enum class Mode { kHost, kZone, kOther };

// Characters that a host (or an IPv6 zone) may carry unescaped.
bool HostAllows(char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '[' || c == ']' || c == '<' || c == '>' ||
         c == '"';
}

std::string EscapeError(std::string_view s) { return "invalid URL escape " + QuoteText(s.substr(0, 3)); }

// Undoes %-escapes; in a host only non-ASCII bytes (and %25) may be escaped.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || HexDigitValue(s[i + 1]) < 0 || HexDigitValue(s[i + 2]) < 0)
        return Error{EscapeError(s.substr(i))};
      std::string_view escape = s.substr(i, 3);
      if (mode == Mode::kHost && HexDigitValue(s[i + 1]) < 8 && escape != "%25")
        return Error{EscapeError(escape)};
      if (mode == Mode::kZone) {
        int value = HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]);
        if (escape != "%25" && value != ' ' && (value >= 0x80 || !HostAllows(static_cast<char>(value)))) {
          return Error{EscapeError(escape)};
        }
      }
      out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      i += 3;
      continue;
    }
    if ((mode == Mode::kHost || mode == Mode::kZone) && static_cast<unsigned char>(c) < 0x80 &&
        !HostAllows(c)) {
      return Error{"invalid character " + QuoteText(s.substr(i, 1)) + " in host name"};
    }
    out += c;
    ++i;
  }
  return out;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error{"missing ']' in host"};
    std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) return Error{"invalid port " + QuoteText(port) + " after host"};
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      Result<std::string> address = Unescape(host.substr(0, zone), Mode::kHost);
      if (!address) return address;
      Result<std::string> zone_text = Unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!zone_text) return zone_text;
      Result<std::string> rest = Unescape(host.substr(close), Mode::kHost);
      if (!rest) return rest;
      return *address + *zone_text + *rest;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) return Error{"invalid port " + QuoteText(port) + " after host"};
  }
  return Unescape(host, Mode::kHost);
}

bool ValidUserinfo(std::string_view userinfo) {
  for (char c : userinfo) {
    if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':' && c != '%' && c != '@') return false;
  }
  return true;
}

Result<std::string> ParseAuthority(std::string_view authority) {
  size_t at = authority.rfind('@');
  Result<std::string> host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host || at == std::string_view::npos) return host;
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Error{"net/url: invalid userinfo"};
  size_t colon = userinfo.find(':');
  Result<std::string> user = Unescape(userinfo.substr(0, colon), Mode::kOther);
  if (!user) return user;
  if (colon != std::string_view::npos) {
    Result<std::string> password = Unescape(userinfo.substr(colon + 1), Mode::kOther);
    if (!password) return password;
  }
  return host;
}

// The host of "scheme://..." (the scheme is known to be http or https), or the reason it does not parse.
Result<std::string> UrlHost(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return Error{"net/url: invalid control character in URL"};
  }
  std::string_view rest = url.substr(url.find(':') + 1);
  rest = rest.substr(0, rest.find('?'));
  rest.remove_prefix(2);  // "//"
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  Result<std::string> host = ParseAuthority(authority);
  if (!host) return host;
  if (slash != std::string_view::npos) {
    Result<std::string> path = Unescape(rest.substr(slash), Mode::kOther);
    if (!path) return path.error();
  }
  return host;
}

}  // namespace

bool LocationIsIpAddress(std::string_view location) {
  std::string host;
  if (!location.empty() && location[0] == '[') {
    size_t close = location.find(']');
    if (close == std::string_view::npos) return false;
    host = location.substr(1, close - 1);
  } else {
    size_t colon = location.find(':');
    // One colon separates a port; several without brackets can only be a bare IPv6 address.
    if (colon != std::string_view::npos && location.find(':', colon + 1) == std::string_view::npos) {
      location = location.substr(0, colon);
    }
    host = location;
  }
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

Result<Endpoint> ParseEndpoint(std::string_view endpoint) {
  Endpoint out;
  std::string_view location = endpoint;
  if (endpoint.starts_with("http://")) {
    out.scheme = "http";
    location.remove_prefix(7);
  } else if (endpoint.starts_with("https://")) {
    out.scheme = "https";
    location.remove_prefix(8);
  } else {
    out.scheme = "http";
  }
  std::string url = out.scheme + "://" + std::string(location);

  // The fragment is cut off first; the error of the remainder names the URL without it.
  size_t hash = url.find('#');
  std::string before_fragment = url.substr(0, hash);
  Result<std::string> host = UrlHost(before_fragment);
  if (!host) return Error{"parse " + QuoteText(RedactedUrl(before_fragment)) + ": " + host.error().text};
  if (hash != std::string::npos) {
    Result<std::string> fragment = Unescape(std::string_view(url).substr(hash + 1), Mode::kOther);
    if (!fragment) return Error{"parse " + QuoteText(RedactedUrl(url)) + ": " + fragment.error().text};
  }
  out.location = std::move(*host);
  out.path_style = LocationIsIpAddress(out.location);
  return out;
}
