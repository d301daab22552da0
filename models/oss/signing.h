// The service's version 1 header signature:
//   Authorization: OSS <AccessKeyId>:Base64(HMAC-SHA1(secret, StringToSign))
//   StringToSign = VERB \n Content-MD5 \n Content-Type \n Date \n CanonicalizedOSSHeaders
//   CanonicalizedResource
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client/http_client.h"

struct SignedRequestParts {
  std::string verb;  // "GET"
  std::string content_md5;
  std::string content_type;
  std::string date;
  std::vector<HttpHeader> headers;  // every header sent; only x-oss-* ones are signed
  std::string resource;             // "/bucket/key", the key unencoded
};

// The x-oss-* headers with lower-case names, sorted by name, each as "name:value\n".
std::string CanonicalizedOssHeaders(const std::vector<HttpHeader>& headers);
std::string StringToSign(const SignedRequestParts& parts);
// Base64 of HMAC-SHA1 keyed with the secret.
std::string SignatureV1(std::string_view secret, std::string_view string_to_sign);
std::string AuthorizationV1(std::string_view access_id, std::string_view secret,
                            const SignedRequestParts& parts);
