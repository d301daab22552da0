// Loading into the store and typed reads from it.
#include <charconv>
#include <system_error>

#include "models/config/config.h"
#include "models/config/config_file.h"
#include "models/config/config_lookup.h"
#include "models/config/config_yaml.h"
#include "platform/core/log.h"
#include "platform/core/quote_text.h"

namespace {

// Written only by loading (before any reader exists) and by tests; never locked.
ConfigValue::Table& Store() {
  static ConfigValue::Table store;
  return store;
}

// Hands the error back after the fallback, so a caller of LoadConfigFrom still learns that the
// file was not loaded.
Error FallBackToDefaults(Error error) {
  Log("读取配置文件失败", error);
  生成配置文件();
  return error;
}

Error KeyError(std::string_view key, std::string_view problem) {
  return Error{"configuration key " + QuoteText(key) + " " + std::string(problem)};
}

}  // namespace

// Leaves the store alone. Errors from finding and reading pass through unchanged; only a parse
// error gets a prefix.
Result<ConfigValue::Table> ReadConfigContents(const std::filesystem::path& working_dir) {
  Result<std::filesystem::path> file = FindConfigFile(ConfigSearchDirectory(working_dir));
  if (!file.ok()) return file.error();
  Result<std::string> bytes = ReadConfigFile(*file);
  if (!bytes.ok()) return bytes.error();
  Result<ConfigValue::Table> contents = ParseConfigYaml(*bytes);
  if (!contents.ok()) return Error{"While parsing config: " + contents.error().text};
  return contents;
}

// The store is replaced only after the whole file has parsed, so a malformed file cannot leave
// half of its entries there.
Result<void> LoadConfigFrom(const std::filesystem::path& working_dir) {
  Result<ConfigValue::Table> contents = ReadConfigContents(working_dir);
  if (!contents.ok()) return FallBackToDefaults(contents.error());
  InstallConfig(std::move(*contents));
  return {};
}

void LoadConfig() {
  std::error_code ec;
  const std::filesystem::path working_dir = std::filesystem::current_path(ec);
  if (ec) {
    (void)FallBackToDefaults(Error{"getwd: " + ec.message()});
    return;
  }
  (void)LoadConfigFrom(working_dir);
}

// Replaces the whole table instead of merging into it; pointers that LookupIn gave out earlier no
// longer hold.
void InstallConfig(ConfigValue::Table contents) { Store() = std::move(contents); }

// Returns a copy, which stays valid when the store is replaced; lists and tables share their
// children with it.
std::optional<ConfigValue> ConfigLookup(std::string_view key) {
  const ConfigValue* value = LookupIn(Store(), key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

// Any scalar will do: an unquoted 8080 reads as "8080". A null is reported as missing, because
// LookupIn passes over it.
Result<std::string> ConfigText(std::string_view key) {
  const ConfigValue* value = LookupIn(Store(), key);
  if (value == nullptr) return KeyError(key, "is missing");
  if (!value->is_scalar()) return KeyError(key, "is a " + std::string(value->kind_name()) + ", not a text");
  return value->source();
}

// Takes an integer, or a text made only of decimal digits, such as a quoted "8080". An unquoted -5
// or 0x1F is already an integer (-5 and 31), but the same spellings in quotes are refused.
Result<int64_t> ConfigInteger(std::string_view key) {
  const ConfigValue* value = LookupIn(Store(), key);
  if (value == nullptr) return KeyError(key, "is missing");
  if (value->kind() == ConfigValue::Kind::kInteger) return value->integer();
  if (value->kind() != ConfigValue::Kind::kText) {
    return KeyError(key, "is a " + std::string(value->kind_name()) + ", not an integer");
  }
  const std::string& text = value->text();
  const bool digits_only = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits_only) return KeyError(key, "is a text that is not a decimal integer");
  int64_t number = 0;
  // The digits are already checked, so what can still fail is the range: "9223372036854775808" is
  // one too large.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return KeyError(key, "is a text beyond the 64-bit integer range");
  }
  return number;
}
