#include "platform/http_client/address_guard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace {

// The socket address libcurl would hand to the open callback for `text` (IPv4 or IPv6) and port 80.
sockaddr_storage SocketAddress(const std::string& text) {
  // Zeroed storage large enough for either family; v4 and v6 are two views of the same bytes, and
  // just the one whose parse succeeds is filled in.
  sockaddr_storage storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(80);
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(80);
  } else {
    // The test is marked failed but goes on, returning an address with family 0.
    ADD_FAILURE() << "not an address: " << text;
  }
  return storage;
}

std::optional<std::string> RefusalOf(const AddressGuard& guard, const std::string& text) {
  // The length passed is that of the whole storage for both families, so the family field is what
  // tells them apart.
  const sockaddr_storage address = SocketAddress(text);
  return guard.Refusal(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace

TEST(AddressGuard, RefusesEveryAddressInsideTheNetworkAndNothingElse) {
  const AddressGuard guard({});
  const struct {
    const char* address;
    const char* refusal;  // nullptr: allowed
  } cases[] = {
      {"127.0.0.1", "a loopback address"},
      {"127.255.0.9", "a loopback address"},
      {"::1", "a loopback address"},
      {"::ffff:127.0.0.1", "a loopback address"},  // IPv4-mapped: the same connection
      {"10.0.0.1", "a private address"},
      {"172.16.0.1", "a private address"},
      {"172.31.255.255", "a private address"},
      {"192.168.1.1", "a private address"},
      {"fd12:3456::1", "a private address"},
      {"fc00::1", "a private address"},
      {"169.254.169.254", "a link-local address"},  // cloud metadata
      {"fe80::1", "a link-local address"},
      {"febf::1", "a link-local address"},
      {"0.0.0.0", "an unspecified address"},
      {"0.1.2.3", "an unspecified address"},
      {"::", "an unspecified address"},
      {"224.0.0.1", "a multicast address"},
      {"239.255.255.250", "a multicast address"},
      {"ff02::1", "a multicast address"},
      {"100.64.0.1", "a carrier-grade NAT address"},
      {"100.127.255.254", "a carrier-grade NAT address"},
      // Just outside each range.
      {"172.15.255.255", nullptr},
      {"172.32.0.0", nullptr},
      {"192.169.0.1", nullptr},
      {"169.253.255.255", nullptr},
      {"100.63.255.255", nullptr},
      {"100.128.0.0", nullptr},
      {"223.255.255.255", nullptr},
      {"11.0.0.1", nullptr},
      {"128.0.0.1", nullptr},
      {"fec0::1", nullptr},
      {"fe00::1", nullptr},
      {"2001:db8::1", nullptr},
      {"::ffff:8.8.8.8", nullptr},
      // IPv6 addresses that embed an IPv4 address are of its kind: IPv4-compatible, NAT64 and 6to4.
      {"::127.0.0.1", "a loopback address"},
      {"::10.0.0.1", "a private address"},
      {"::169.254.169.254", "a link-local address"},
      {"::2", "an unspecified address"},  // ::0.0.0.2
      {"::8.8.8.8", nullptr},
      {"64:ff9b::127.0.0.1", "a loopback address"},
      {"64:ff9b::192.168.0.1", "a private address"},
      {"64:ff9b::a9fe:a9fe", "a link-local address"},
      {"64:ff9b::100.64.0.1", "a carrier-grade NAT address"},
      {"64:ff9b::8.8.8.8", nullptr},
      {"64:ff9b:1::10.0.0.1", nullptr},  // not the well-known prefix
      {"2002:7f00:1::", "a loopback address"},
      {"2002:0a00:0001:1234::1", "a private address"},
      {"2002:a9fe:a9fe::", "a link-local address"},
      {"2002:e000:1::1", "a multicast address"},
      {"2002:808:808::1", nullptr},
      {"2003:7f00:1::", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> refusal = RefusalOf(guard, c.address);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal) << c.address << ": " << *refusal;
    } else {
      EXPECT_TRUE(refusal && refusal->ends_with(c.refusal))
          << c.address << ": " << refusal.value_or("allowed");
    }
  }
  EXPECT_EQ(RefusalOf(guard, "10.0.0.1"), "refused to connect to 10.0.0.1:80: a private address");
  EXPECT_EQ(RefusalOf(guard, "::1"), "refused to connect to [::1]:80: a loopback address");
  EXPECT_EQ(RefusalOf(guard, "::127.0.0.1"), "refused to connect to [::127.0.0.1]:80: a loopback address");
}

TEST(AddressGuard, AllowedRangesOpenExceptionsInBothForms) {
  std::vector<AddressRange> allowed;
  for (const char* text : {"10.1.0.0/16", "127.0.0.1", "fd00::/8", "192.168.7.0/24"}) {
    Result<AddressRange> range = AddressRange::Parse(text);
    ASSERT_TRUE(range) << text << ": " << range.error().text;
    allowed.push_back(*range);
  }
  const AddressGuard guard(allowed);
  EXPECT_FALSE(RefusalOf(guard, "10.1.2.3"));
  // An IPv4 exception also covers the IPv4-mapped form of the same address.
  EXPECT_FALSE(RefusalOf(guard, "::ffff:10.1.2.3"));
  EXPECT_TRUE(RefusalOf(guard, "10.2.0.1"));
  EXPECT_FALSE(RefusalOf(guard, "127.0.0.1"));
  EXPECT_TRUE(RefusalOf(guard, "127.0.0.2"));
  // Allowing IPv4 loopback does not open IPv6 loopback, which is a separate address.
  EXPECT_TRUE(RefusalOf(guard, "::1"));
  EXPECT_FALSE(RefusalOf(guard, "fd99::5"));
  EXPECT_TRUE(RefusalOf(guard, "fc00::5"));
  EXPECT_FALSE(RefusalOf(guard, "192.168.7.255"));
  EXPECT_TRUE(RefusalOf(guard, "192.168.8.0"));
}

TEST(AddressGuard, RangesThatAreNotRangesAreRefused) {
  // Covers lengths beyond 32 and 128 bits, a missing, negative or trailing-garbage length, an
  // address of three parts, a host name and leading space: the whole text has to match.
  for (const char* text : {"", "10.0.0.0/33", "fd00::/129", "10.0.0.0/", "10.0.0/8", "example.com/8",
                           "10.0.0.0/8x", "10.0.0.0/-1", " 10.0.0.0/8"}) {
    EXPECT_FALSE(AddressRange::Parse(text)) << '"' << text << '"';
  }
  // Length 0 is the lower limit and valid, covering a whole address family.
  EXPECT_TRUE(AddressRange::Parse("0.0.0.0/0"));
  EXPECT_TRUE(AddressRange::Parse("::/0"));
}

TEST(AddressGuard, RangesThatTakeInEveryIpv4AddressAreKnown) {
  for (const auto& [text, every] : {std::pair<const char*, bool>{"0.0.0.0/0", true},
                                    {"::/0", true},
                                    {"::ffff:0.0.0.0/96", true},
                                    {"::/80", true},
                                    {"0.0.0.0/1", false},
                                    {"128.0.0.0/1", false},
                                    {"10.0.0.0/8", false},
                                    {"::/96", false},
                                    {"2000::/3", false}}) {
    Result<AddressRange> range = AddressRange::Parse(text);
    ASSERT_TRUE(range) << text;
    EXPECT_EQ(range->TakesEveryIpv4(), every) << text;
  }
}
