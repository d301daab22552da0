/*
 * Computes the Authorization header value in three steps: the x-oss-* headers are put into
 * canonical form, joined with the other request parts into one string, and that string is
 * keyed-hashed and encoded. The parts must match what is really sent, or the signature will not
 * verify.
 */
#include "models/oss/signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <utility>

#include "models/oss/base64.h"

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string CanonicalizedOssHeaders(const std::vector<HttpHeader>& headers) {
  std::vector<std::pair<std::string, std::string_view>> signed_headers;
  for (const HttpHeader& header : headers) {
    std::string name = Lower(header.name);
    // The lower-cased name is owned here, but the value is a view into headers, which must stay
    // unchanged until the text is built.
    if (name.starts_with("x-oss-")) signed_headers.emplace_back(std::move(name), Trimmed(header.value));
  }
  // Stable, so headers with equal names keep the order they were given in.
  std::stable_sort(signed_headers.begin(), signed_headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : signed_headers) {
    out += name;
    out += ':';
    out += value;
    out += '\n';
  }
  return out;
}

std::string StringToSign(const SignedRequestParts& parts) {
  // An empty field still adds its newline. The header block ends in its own, so the resource
  // follows directly.
  return parts.verb + "\n" + parts.content_md5 + "\n" + parts.content_type + "\n" + parts.date + "\n" +
         CanonicalizedOssHeaders(parts.headers) + parts.resource;
}

std::string SignatureV1(std::string_view secret, std::string_view string_to_sign) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(string_to_sign.data()), string_to_sign.size(), digest, &length);
  // The raw digest is encoded, 20 bytes for SHA-1, not its hex text.
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string AuthorizationV1(std::string_view access_id, std::string_view secret,
                            const SignedRequestParts& parts) {
  return "OSS " + std::string(access_id) + ":" + SignatureV1(secret, StringToSign(parts));
}
