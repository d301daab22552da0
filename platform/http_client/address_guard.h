// Which addresses a download may connect to (download.deny_private): none inside the network, that is no
// loopback, private (RFC 1918, RFC 4193), link-local (so neither the cloud metadata address), unspecified,
// multicast or carrier-grade NAT address, except those in the allowed ranges (download.allow). The client
// asks it for every connection it opens, on the address it is about to connect to, after name resolution
// and for every redirect. An IPv6 address that embeds an IPv4 one a connection reaches (IPv4-mapped,
// IPv4-compatible, NAT64 64:ff9b::/96, 6to4 2002::/16) is of the kind of that IPv4 address.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

enum class AddressKind {
  kPublic,
  kLoopback,     // 127.0.0.0/8, ::1
  kPrivate,      // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, fc00::/7
  kLinkLocal,    // 169.254.0.0/16, fe80::/10
  kUnspecified,  // 0.0.0.0/8 (Linux connects 0.0.0.0 to this machine), ::
  kMulticast,    // 224.0.0.0/4, ff00::/8
  kSharedNat,    // 100.64.0.0/10 (carrier-grade NAT)
};

// An address as 16 bytes, IPv4 as IPv4-mapped IPv6 (::ffff:a.b.c.d), so that both forms compare alike.
using AddressBytes = std::array<uint8_t, 16>;

AddressKind KindOf(const AddressBytes& address);
std::string_view KindName(AddressKind kind);  // "a loopback address", ...

// "10.0.0.0/8", "fd00::/8", or a single address ("192.0.2.7", "::1").
struct AddressRange {
  AddressBytes base{};
  unsigned prefix = 128;  // in bits of the 16-byte form

  static Result<AddressRange> Parse(std::string_view text);
  bool Contains(const AddressBytes& address) const;
  // Whether every IPv4 address is in the range (0.0.0.0/0, ::/0, ::ffff:0:0/96): an exception that leaves
  // the guard nothing to refuse there.
  bool TakesEveryIpv4() const;
};

class AddressGuard {
 public:
  explicit AddressGuard(std::vector<AddressRange> allowed) : allowed_(std::move(allowed)) {}

  // Why a connection to `address` is refused ("refused to connect to 10.0.0.1:80: a private address"), or
  // nullopt when it may go ahead. Families other than IPv4 and IPv6 are refused.
  std::optional<std::string> Refusal(const sockaddr* address, socklen_t length) const;

 private:
  std::vector<AddressRange> allowed_;
};
