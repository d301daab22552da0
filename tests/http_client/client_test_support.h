// Small helpers shared by the HTTP client's tests.
#pragma once

#include <optional>
#include <random>
#include <string>

#include "platform/core/asio.h"

// Bytes that no compression shrinks, the same for the same seed.
inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// co_spawn needs a default-constructible value; Result has none.
template <class T>
asio::awaitable<std::optional<T>> Optional(asio::awaitable<T> work) {
  co_return co_await std::move(work);
}
