// Standard Base64 (with padding) through OpenSSL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);
// Strict: the length a multiple of 4, only the standard alphabet, "=" only as the last one or two
// characters. Anything else gives nullopt.
std::optional<std::string> Base64Decode(std::string_view text);
