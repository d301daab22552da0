/*
 * Joins an endpoint, bucket and key into an object's request URL. The key is percent-encoded byte
 * by byte, while the bucket goes in as given.
 */
#include "models/oss/object_url.h"

#include "platform/core/uri_characters.h"

std::string EncodeObjectKey(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(key.size() * 3);
  for (char c : key) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (IsUnreserved(c)) {
      out += c;
    } else {
      out += '%';
      // High half first: a space, 0x20, gives 2 then 0, so %20.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

std::string ObjectUrl(const Endpoint& endpoint, std::string_view bucket, std::string_view key) {
  std::string url = endpoint.scheme + "://";
  if (endpoint.path_style) {
    url += endpoint.location;
    url += '/';
    url += bucket;
  } else {
    url += bucket;
    url += '.';
    url += endpoint.location;
  }
  url += '/';
  url += EncodeObjectKey(key);
  return url;
}
