#include "platform/http_client/address_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <optional>

namespace {

AddressBytes Mapped(const in_addr& v4) {
  AddressBytes bytes{};
  bytes[10] = 0xff;
  bytes[11] = 0xff;
  std::memcpy(&bytes[12], &v4, 4);
  return bytes;
}

bool IsMappedV4(const AddressBytes& a) {
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  return a[10] == 0xff && a[11] == 0xff;
}

// Whether the first `bits` bits of `address` equal those of `base`.
bool PrefixMatches(const AddressBytes& address, const AddressBytes& base, unsigned bits) {
  for (unsigned i = 0; i < 16 && bits > 0; ++i) {
    const unsigned take = bits >= 8 ? 8 : bits;
    const auto mask = static_cast<uint8_t>(0xff << (8 - take));
    if ((address[i] & mask) != (base[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

std::string AddressText(const AddressBytes& address, uint16_t port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (IsMappedV4(address)) {
    ::inet_ntop(AF_INET, &address[12], text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
  }
  ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
  // The brackets keep the port apart from the colons of the address.
  return "[" + std::string(text) + "]:" + std::to_string(port);
}

// The IPv4 address that an IPv6 address embeds, where a connection to it reaches that IPv4 address (through
// the kernel, a NAT64 gateway or a 6to4 relay): IPv4-mapped ::ffff:a.b.c.d, IPv4-compatible ::a.b.c.d
// (:: and ::1 aside), NAT64 64:ff9b::a.b.c.d and 6to4 2002:aabb:ccdd::/48. Its offset in the 16 bytes, or
// none.
std::optional<size_t> EmbeddedV4(const AddressBytes& a) {
  const auto zeros = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (a[i] != 0) return false;
    }
    return true;
  };
  const bool unspecified_or_loopback = zeros(0, 15) && a[15] <= 1;  // ::, ::1
  if (IsMappedV4(a) || (zeros(0, 12) && !unspecified_or_loopback)) return 12;
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b && zeros(4, 12)) return 12;
  if (a[0] == 0x20 && a[1] == 0x02) return 2;
  return std::nullopt;
}

}  // namespace

AddressKind KindOf(const AddressBytes& a) {
  if (const std::optional<size_t> v4 = EmbeddedV4(a)) {
    const uint8_t b0 = a[*v4];
    const uint8_t b1 = a[*v4 + 1];
    if (b0 == 127) return AddressKind::kLoopback;
    if (b0 == 10 || (b0 == 172 && (b1 & 0xf0) == 16) || (b0 == 192 && b1 == 168))
      return AddressKind::kPrivate;
    if (b0 == 169 && b1 == 254) return AddressKind::kLinkLocal;
    if (b0 == 0) return AddressKind::kUnspecified;
    if ((b0 & 0xf0) == 224) return AddressKind::kMulticast;
    if (b0 == 100 && (b1 & 0xc0) == 64) return AddressKind::kSharedNat;
    return AddressKind::kPublic;
  }
  const AddressBytes zero{};
  if (a == zero) return AddressKind::kUnspecified;
  AddressBytes loopback{};
  loopback[15] = 1;
  if (a == loopback) return AddressKind::kLoopback;
  if ((a[0] & 0xfe) == 0xfc) return AddressKind::kPrivate;
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return AddressKind::kLinkLocal;
  if (a[0] == 0xff) return AddressKind::kMulticast;
  return AddressKind::kPublic;
}

std::string_view KindName(AddressKind kind) {
  switch (kind) {
    case AddressKind::kPublic:
      return "a public address";
    case AddressKind::kLoopback:
      return "a loopback address";
    case AddressKind::kPrivate:
      return "a private address";
    case AddressKind::kLinkLocal:
      return "a link-local address";
    case AddressKind::kUnspecified:
      return "an unspecified address";
    case AddressKind::kMulticast:
      return "a multicast address";
    case AddressKind::kSharedNat:
      return "a carrier-grade NAT address";
  }
  // Reached only for a value that is none of the enumerators.
  return "an address";
}

Result<AddressRange> AddressRange::Parse(std::string_view text) {
  const Error invalid{"\"" + std::string(text) + "\" is not an address range such as 10.0.0.0/8"};
  const size_t slash = text.find('/');
  const std::string address(text.substr(0, slash));
  AddressRange range;
  unsigned max_prefix = 128;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    range.base = Mapped(v4);
    max_prefix = 32;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    std::memcpy(range.base.data(), &v6, 16);
  } else {
    return invalid;
  }
  // Without a slash the full length stays, so the range is that single address.
  unsigned prefix = max_prefix;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // The whole rest must be a number: "/8x" stops early, "/" has no digits, and "/33" is too long
    // for IPv4.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        prefix > max_prefix) {
      return invalid;
    }
  }
  range.prefix = max_prefix == 32 ? prefix + 96 : prefix;
  return range;
}

bool AddressRange::Contains(const AddressBytes& address) const {
  return PrefixMatches(address, base, prefix);
}

bool AddressRange::TakesEveryIpv4() const {
  in_addr any{};
  return prefix <= 96 && Contains(Mapped(any));
}

std::optional<std::string> AddressGuard::Refusal(const sockaddr* address, socklen_t length) const {
  AddressBytes bytes{};
  uint16_t port = 0;
  // The length is checked before the cast so that no field is read beyond what the caller passed.
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    bytes = Mapped(v4->sin_addr);
    port = ntohs(v4->sin_port);
  } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    std::memcpy(bytes.data(), &v6->sin6_addr, 16);
    port = ntohs(v6->sin6_port);
  } else {
    return std::string("refused to connect: not an IP address");
  }
  const AddressKind kind = KindOf(bytes);
  if (kind == AddressKind::kPublic) return std::nullopt;
  // The list only adds exceptions for kinds refused otherwise; when it is empty, every address
  // that is not public is refused.
  for (const AddressRange& range : allowed_) {
    if (range.Contains(bytes)) return std::nullopt;
  }
  return "refused to connect to " + AddressText(bytes, port) + ": " + std::string(KindName(kind));
}
