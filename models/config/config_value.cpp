/*
 * Stores a value as its kind, its written text and a typed payload, which the factories set
 * together so that they agree. The typed accessors look at what the payload holds, except text(),
 * which checks the kind and answers from the source. Lists and tables sit behind shared pointers
 * to const data, so a copied value shares its children with the original.
 */
#include "models/config/config_value.h"

#include <cmath>
#include <utility>

ConfigValue::ConfigValue(Kind kind, std::string source, Payload payload)
    : kind_(kind), source_(std::move(source)), payload_(std::move(payload)) {}

// A text needs no payload: its content is the source itself.
ConfigValue ConfigValue::Text(std::string text) { return ConfigValue(Kind::kText, std::move(text), {}); }
// Without a given spelling the decimal form becomes the source, so 31 has the source "31", while a
// value read from 0x1F keeps "0x1F".
ConfigValue ConfigValue::Integer(int64_t value) { return Integer(value, std::to_string(value)); }
ConfigValue ConfigValue::Integer(int64_t value, std::string source) {
  return ConfigValue(Kind::kInteger, std::move(source), value);
}
ConfigValue ConfigValue::Float(double value, std::string source) {
  return ConfigValue(Kind::kFloat, std::move(source), value);
}
ConfigValue ConfigValue::Boolean(bool value, std::string source) {
  return ConfigValue(Kind::kBoolean, std::move(source), value);
}
ConfigValue ConfigValue::MakeList(List items) {
  return ConfigValue(Kind::kList, {}, std::make_shared<const List>(std::move(items)));
}
ConfigValue ConfigValue::MakeTable(Table entries) {
  return ConfigValue(Kind::kTable, {}, std::make_shared<const Table>(std::move(entries)));
}

// An absent value is not counted as a scalar, although YAML writes null as one.
bool ConfigValue::is_scalar() const {
  return kind_ == Kind::kText || kind_ == Kind::kInteger || kind_ == Kind::kFloat || kind_ == Kind::kBoolean;
}

std::string_view ConfigValue::kind_name() const {
  switch (kind_) {
    case Kind::kAbsent:
      return "absent";
    case Kind::kText:
      return "text";
    case Kind::kInteger:
      return "integer";
    case Kind::kFloat:
      return "floating-point number";
    case Kind::kBoolean:
      return "boolean";
    case Kind::kList:
      return "list";
    case Kind::kTable:
      return "table";
  }
  return "absent";
}

// The static empty string gives the returned reference something that outlives the call.
const std::string& ConfigValue::text() const {
  static const std::string kEmpty;
  return kind_ == Kind::kText ? source_ : kEmpty;
}

// No conversion between kinds: a float 2.0 answers 0 here, not 2.
int64_t ConfigValue::integer() const {
  const auto* value = std::get_if<int64_t>(&payload_);
  return value ? *value : 0;
}

double ConfigValue::number() const {
  const auto* value = std::get_if<double>(&payload_);
  return value ? *value : 0.0;
}

bool ConfigValue::boolean() const {
  const auto* value = std::get_if<bool>(&payload_);
  return value ? *value : false;
}

// The first star reaches the shared pointer, the second the list. The reference lasts as long as
// some value still shares that list.
const ConfigValue::List& ConfigValue::list() const {
  static const List kEmpty;
  const auto* value = std::get_if<std::shared_ptr<const List>>(&payload_);
  return value ? **value : kEmpty;
}

const ConfigValue::Table& ConfigValue::table() const {
  static const Table kEmpty;
  const auto* value = std::get_if<std::shared_ptr<const Table>>(&payload_);
  return value ? **value : kEmpty;
}

// The spelling counts as well as the value, so 31 and 0x1F differ. Lists and tables compare their
// elements by this same operator, at every depth.
bool ConfigValue::operator==(const ConfigValue& other) const {
  if (kind_ != other.kind_ || source_ != other.source_) return false;
  switch (kind_) {
    case Kind::kAbsent:
    case Kind::kText:
      return true;
    case Kind::kInteger:
      return integer() == other.integer();
    case Kind::kFloat:  // NaN equals NaN here: both sides were written as .nan
      return number() == other.number() || (std::isnan(number()) && std::isnan(other.number()));
    case Kind::kBoolean:
      return boolean() == other.boolean();
    case Kind::kList:
      return list() == other.list();
    case Kind::kTable:
      return table() == other.table();
  }
  return false;
}
