// The settings reader and the dotted lookup. The input is split at its last line feed: the YAML before it,
// and a key after it that is looked up in whatever table the YAML gave.
#include <cstdlib>
#include <string_view>

#include "models/config/config_lookup.h"
#include "models/config/config_yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.rfind('\n');
  std::string_view yaml = split == std::string_view::npos ? input : input.substr(0, split);
  std::string_view key = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  Result<ConfigValue::Table> table = ParseConfigYaml(yaml);
  if (!table.ok()) {
    if (table.error().text.empty()) std::abort();
    return 0;
  }
  if (const ConfigValue* value = LookupIn(*table, key)) {
    if (value->absent()) std::abort();
    (void)value->source();
  }
  for (const auto& [name, value] : *table) (void)LookupIn(*table, name);
  return 0;
}
