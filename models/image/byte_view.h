// A text's bytes as the decoders take them, without a copy.
#pragma once

#include <cstdint>
#include <span>
#include <string>

inline std::span<const uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
