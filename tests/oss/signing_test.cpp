// The signature vectors were computed independently, with Python's hmac module and with
//   printf 'GET\n\n\nWed, 01 Jan 2025 00:00:00 GMT\n/tarnel-image2/a/b c.png' |
//     openssl dgst -sha1 -hmac test-secret -binary | base64
#include "models/oss/signing.h"

#include <gtest/gtest.h>

#include "models/oss/object_url.h"
#include "models/oss/request_headers.h"

namespace {

TEST(EncodeObjectKey, EscapesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(EncodeObjectKey("a/b c.png"), "a%2Fb%20c.png");
  EXPECT_EQ(EncodeObjectKey("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(EncodeObjectKey("x?y#z%+&="), "x%3Fy%23z%25%2B%26%3D");
  EXPECT_EQ(EncodeObjectKey("\xe5\x9b\xbe"), "%E5%9B%BE");
}

TEST(ObjectUrl, FollowsTheAddressingStyle) {
  EXPECT_EQ(ObjectUrl({"http", "127.0.0.1:9000", true}, "tarnel-image2", "a/b c.png"),
            "http://127.0.0.1:9000/tarnel-image2/a%2Fb%20c.png");
  EXPECT_EQ(ObjectUrl({"https", "oss-cn-hangzhou.aliyuncs.com", false}, "tarnel-image2", "x.gif"),
            "https://tarnel-image2.oss-cn-hangzhou.aliyuncs.com/x.gif");
  // The empty endpoint: the host is the bucket name and a point.
  EXPECT_EQ(ObjectUrl({"http", "", false}, "tarnel-image2", "k"), "http://tarnel-image2./k");
}

TEST(SignatureV1, MatchesIndependentlyComputedVectors) {
  SignedRequestParts get;
  get.verb = "GET";
  get.date = "Wed, 01 Jan 2025 00:00:00 GMT";
  get.resource = "/tarnel-image2/a/b c.png";
  EXPECT_EQ(StringToSign(get), "GET\n\n\nWed, 01 Jan 2025 00:00:00 GMT\n/tarnel-image2/a/b c.png");
  EXPECT_EQ(AuthorizationV1("test-id", "test-secret", get), "OSS test-id:oN5VPsrvp6uzoWM/VkC9m+wIXBI=");

  // Every part filled, x-oss-* headers lower-cased, sorted and trimmed; other headers left out.
  SignedRequestParts put;
  put.verb = "PUT";
  put.content_md5 = "ODBGOERFMDMzQTczRUY3NUE3NzA5QzdFNUYzMDQxNEM=";
  put.content_type = "text/html";
  put.date = "Thu, 17 Nov 2005 18:49:58 GMT";
  put.headers = {{"X-OSS-Meta-Author", "foo@example.com"},
                 {"Host", "oss-example.oss.aliyuncs.com"},
                 {"X-OSS-Magic", " abracadabra"}};
  put.resource = "/oss-example/nelson";
  EXPECT_EQ(StringToSign(put),
            "PUT\nODBGOERFMDMzQTczRUY3NUE3NzA5QzdFNUYzMDQxNEM=\ntext/html\nThu, 17 Nov 2005 18:49:58 GMT\n"
            "x-oss-magic:abracadabra\nx-oss-meta-author:foo@example.com\n/oss-example/nelson");
  EXPECT_EQ(SignatureV1("OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV", StringToSign(put)),
            "fV5fq7DPwNbrrig7nvUSZIVyruI=");
}

TEST(RequestHeaders, UserAgentNamesProductSystemAndMachine) {
  const std::string agent = ClientUserAgent();
  EXPECT_TRUE(agent.starts_with(std::string("imageserver/") + PROJECT_VERSION + " (Linux; ")) << agent;
  EXPECT_TRUE(agent.ends_with(")")) << agent;
}

}  // namespace
