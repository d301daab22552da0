// One value of the configuration tree: absent, text, integer, floating-point number, boolean, list or table.
// Scalars keep the text they were written with, so a reader that wants text gets "0123" back for an
// unquoted 0123 even though it is an integer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class ConfigValue {
 public:
  enum class Kind { kAbsent, kText, kInteger, kFloat, kBoolean, kList, kTable };
  using List = std::vector<ConfigValue>;
  using Table = std::map<std::string, ConfigValue, std::less<>>;

  ConfigValue() = default;  // absent (a YAML null)
  static ConfigValue Text(std::string text);
  static ConfigValue Integer(int64_t value);  // source text in decimal
  static ConfigValue Integer(int64_t value, std::string source);
  static ConfigValue Float(double value, std::string source);
  static ConfigValue Boolean(bool value, std::string source);
  static ConfigValue MakeList(List items);
  static ConfigValue MakeTable(Table entries);

  Kind kind() const { return kind_; }
  bool absent() const { return kind_ == Kind::kAbsent; }
  bool is_scalar() const;
  // "text", "integer", "floating-point number", "boolean", "list", "table" or "absent".
  std::string_view kind_name() const;

  // The scalar as written in the file (after unquoting); empty for absent values, lists and tables.
  const std::string& source() const { return source_; }
  // Each accessor answers its own kind and a neutral value (0, false, empty) for any other kind.
  const std::string& text() const;
  int64_t integer() const;
  double number() const;
  bool boolean() const;
  const List& list() const;
  const Table& table() const;

  bool operator==(const ConfigValue& other) const;

 private:
  using Payload = std::variant<std::monostate, int64_t, double, bool, std::shared_ptr<const List>,
                               std::shared_ptr<const Table>>;
  ConfigValue(Kind kind, std::string source, Payload payload);

  Kind kind_ = Kind::kAbsent;
  std::string source_;
  Payload payload_;  // children are shared, so copies of a loaded tree are cheap and immutable
};
