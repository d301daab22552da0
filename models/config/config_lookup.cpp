/*
 * Walks a tree of tables and lists along the parts of a dotted key without copying what it finds.
 * LookupIn lower-cases and splits the key, FindInTable tries joins of the leading parts, and
 * FindInValue passes the rest on to a nested table or list. These searches call one another with
 * fewer parts each time, which ends the recursion.
 */
#include "models/config/config_lookup.h"

#include <span>
#include <string>
#include <vector>

#include "models/config/lower_case.h"

namespace {

using Parts = std::span<const std::string>;

const ConfigValue* FindInValue(const ConfigValue& value, Parts parts);

std::string Join(Parts parts) {
  std::string key;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key += '.';
    key += parts[i];
  }
  return key;
}

// A failed descent does not end the search. For a.b.c, if the entry "a.b" is a table without c,
// the loop goes on to "a" and looks for b.c inside it.
const ConfigValue* FindInTable(const ConfigValue::Table& table, Parts parts) {
  for (size_t length = parts.size(); length >= 1; --length) {
    const auto entry = table.find(Join(parts.first(length)));
    if (entry == table.end()) continue;
    const ConfigValue& value = entry->second;
    if (length == parts.size()) {
      // A null counts as missing here, so a shorter join may still supply the value.
      if (!value.absent()) return &value;
      continue;
    }
    if (const ConfigValue* found = FindInValue(value, parts.subspan(length))) return found;
  }
  return nullptr;
}

// A decimal index below `size`, or -1.
long ListIndex(const std::string& part, size_t size) {
  if (part.empty()) return -1;
  size_t index = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return -1;
    index = index * 10 + static_cast<size_t>(c - '0');
    if (index >= size) return -1;  // also keeps the accumulation from overflowing
  }
  return static_cast<long>(index);
}

const ConfigValue* FindInList(const ConfigValue::List& list, Parts parts) {
  const long index = ListIndex(parts.front(), list.size());
  if (index < 0) return nullptr;
  const ConfigValue& element = list[static_cast<size_t>(index)];
  if (parts.size() == 1) return element.absent() ? nullptr : &element;
  return FindInValue(element, parts.subspan(1));
}

// Continues the search inside a table or a list; scalars and nulls have nothing inside.
const ConfigValue* FindInValue(const ConfigValue& value, Parts parts) {
  switch (value.kind()) {
    case ConfigValue::Kind::kTable:
      return FindInTable(value.table(), parts);
    case ConfigValue::Kind::kList:
      return FindInList(value.list(), parts);
    default:
      return nullptr;
  }
}

}  // namespace

const ConfigValue* LookupIn(const ConfigValue::Table& root, std::string_view key) {
  const std::string lowered = LowerCase(key);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t point = lowered.find('.', start);
    // For the last part point is npos, and the oversized count makes substr take the rest. An
    // empty key gives one empty part.
    parts.push_back(lowered.substr(start, point - start));
    if (point == std::string::npos) break;
    start = point + 1;
  }
  return FindInTable(root, parts);
}
