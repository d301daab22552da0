/*
 * Wraps OpenSSL's block coder, sizing the output beforehand and trimming it afterwards. Decoding
 * checks the text first, because EVP_DecodeBlock by itself tolerates surrounding whitespace.
 */
#include "models/oss/base64.h"

#include <openssl/evp.h>

std::string Base64Encode(std::string_view bytes) {
  // Four bytes need 4 * (6 / 3) = 8 characters. The closing zero that EVP_EncodeBlock adds lands
  // on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  // An "=" before the counted padding fails here, as in "A===".
  for (size_t i = 0; i < text.size() - padding; ++i) {
    char c = text[i];
    bool in_alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!in_alphabet) return std::nullopt;
  }
  if (text.empty()) return std::string();
  // EVP_DecodeBlock counts padding as zero bytes: trim them afterwards.
  std::string out(3 * (text.size() / 4), '\0');
  int written =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0 || static_cast<size_t>(written) < padding) return std::nullopt;
  // "QQ==" decodes to 3 bytes, less 2 for padding: the single byte "A".
  out.resize(static_cast<size_t>(written) - padding);
  return out;
}
