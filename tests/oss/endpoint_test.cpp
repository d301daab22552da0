/*
 * Feeds endpoint strings to ParseEndpoint and checks either the parsed parts or the exact error
 * text. Accepted inputs yield a scheme, a network location and the choice between path-style and
 * host-style addressing. Refused inputs must quote the URL as it was parsed, with a password
 * masked.
 */
#include "models/oss/endpoint.h"

#include <gtest/gtest.h>

namespace {

struct Digested {
  const char* endpoint;
  const char* scheme;
  // Keeps the port and the brackets of an IPv6 address, but drops the user part, path, query and
  // fragment.
  const char* location;
  bool path_style;
};

TEST(ParseEndpoint, DigestsSchemeLocationAndStyle) {
  const Digested cases[] = {
      {"", "http", "", false},
      {"oss-cn-hangzhou.aliyuncs.com", "http", "oss-cn-hangzhou.aliyuncs.com", false},
      {"https://oss-cn-hangzhou.aliyuncs.com", "https", "oss-cn-hangzhou.aliyuncs.com", false},
      {"http://127.0.0.1:9000", "http", "127.0.0.1:9000", true},
      {"10.0.0.7", "http", "10.0.0.7", true},
      {"https://[::1]:8443/ignored/path?q=1#top", "https", "[::1]:8443", true},
      {"[fe80::1]", "http", "[fe80::1]", true},
      {"oss.example.com:8080/some/path", "http", "oss.example.com:8080", false},
      {"http://user:pw@oss.example.com/x", "http", "oss.example.com", false},
      {"http://oss.example.com?x=1", "http", "oss.example.com", false},
      {"256.1.1.1", "http", "256.1.1.1", false},
      {"1.2.3.4.example.com", "http", "1.2.3.4.example.com", false},
      // Capital letters are no scheme prefix: the whole text is the network location.
      {"HTTPS://oss.example.com", "http", "HTTPS:", false},
  };
  for (const Digested& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Result<Endpoint> endpoint = ParseEndpoint(c.endpoint);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text;
    EXPECT_EQ(endpoint->scheme, c.scheme);
    EXPECT_EQ(endpoint->location, c.location);
    EXPECT_EQ(endpoint->path_style, c.path_style);
  }
}

TEST(ParseEndpoint, RefusesWhatNoUrlHostCanBe) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://a b", R"(parse "http://a b": invalid character " " in host name)"},
      {"a b", R"(parse "http://a b": invalid character " " in host name)"},
      {"https://a\\b", R"(parse "https://a\\b": invalid character "\\" in host name)"},
      {"host:port", R"(parse "http://host:port": invalid port ":port" after host)"},
      {"[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"host/%zz", R"(parse "http://host/%zz": invalid URL escape "%zz")"},
      {"ho%41st", R"(parse "http://ho%41st": invalid URL escape "%41")"},
      {"host\n", R"(parse "http://host\n": net/url: invalid control character in URL)"},
      {"a b#frag", R"(parse "http://a b": invalid character " " in host name)"},
      {"us er@host", R"(parse "http://us er@host": net/url: invalid userinfo)"},
  };
  for (const auto& [input, text] : cases) {
    SCOPED_TRACE(input);
    Result<Endpoint> endpoint = ParseEndpoint(input);
    ASSERT_FALSE(endpoint.ok());
    EXPECT_EQ(endpoint.error().text, text);
  }
}

TEST(ParseEndpoint, ErrorTextMasksAPasswordOfTheUserPart) {
  // The space in the host forces the failure; the user name stays readable and only the password
  // is replaced.
  Result<Endpoint> endpoint = ParseEndpoint("http://reader:hunter2@a b");
  ASSERT_FALSE(endpoint.ok());
  EXPECT_EQ(endpoint.error().text, R"(parse "http://reader:xxxxx@a b": invalid character " " in host name)");
}

}  // namespace
