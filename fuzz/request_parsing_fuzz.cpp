// The handler's reading of a request: route pattern, query values and stringToInt. The input is split at
// the first NUL into a path and a raw query.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bin/main/query.h"
#include "bin/main/route.h"
#include "bin/main/string_to_int.h"

namespace {

// A plain reference for stringToInt: optional sign, digits only, strtoll's range.
int64_t ReferenceToInt(const std::string& text, int64_t fallback) {
  size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (start == text.size()) return fallback;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return fallback;
  }
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  return errno == ERANGE ? fallback : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string_view path = input.substr(0, split);
  std::string_view query = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  if (auto route = MatchImageRoute(path)) {
    if (route->group.empty() || route->extension.empty()) std::abort();
  }
  for (std::string_view name : {"width", "height", "fit"}) {
    std::optional<std::string> value = FirstQueryValue(query, name);
    if (value && name != "fit" && stringToInt(*value, 0) != ReferenceToInt(*value, 0)) std::abort();
  }
  std::string whole(input);
  if (stringToInt(input, -7) != ReferenceToInt(whole, -7)) std::abort();
  (void)FormUnescape(input);
  return 0;
}
