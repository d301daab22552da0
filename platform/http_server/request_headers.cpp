/*
 * Packs the fields end to end in one string, name then value with no separator, and finds them
 * again by offset. Returned views point into that string, so a later Add(), Reserve() or
 * ShrinkToFit() can leave them dangling.
 */
#include "platform/http_server/request_headers.h"

#include <limits>
#include <stdexcept>

namespace {

// Folds ASCII letters only, whatever the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void RequestHeaders::Add(std::string_view name, std::string_view value) {
  // Offsets are 32 bits wide; checked before anything is stored.
  if (text_.size() + name.size() + value.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("request headers above 4 GiB");
  }
  index_.push_back(Entry{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(name.size())});
  text_.append(name);
  text_.append(value);
}

void RequestHeaders::Reserve(size_t fields, size_t bytes) {
  index_.reserve(index_.size() + fields);
  text_.reserve(text_.size() + bytes);
}

void RequestHeaders::ShrinkToFit() {
  // A copy costs as much as the slack it frees when the slack is small.
  if (text_.capacity() - text_.size() > text_.size() / 8) text_.shrink_to_fit();
  // With 80 entries, room for 10 more is kept and room for 11 is not.
  if (index_.capacity() - index_.size() > index_.size() / 8) index_.shrink_to_fit();
}

RequestHeaders::Field RequestHeaders::operator[](size_t i) const {
  const Entry& entry = index_[i];
  // After "a: b" and "Host: x" the text is "abHostx": field 0 ends at 2, where field 1 starts, and
  // field 1 ends at 7, the text's size.
  const size_t end = i + 1 < index_.size() ? index_[i + 1].start : text_.size();
  const std::string_view text(text_);
  const size_t value_start = entry.start + entry.name_size;
  return Field{text.substr(entry.start, entry.name_size), text.substr(value_start, end - value_start)};
}

std::optional<std::string_view> RequestHeaders::Find(std::string_view name) const {
  for (const Field field : *this) {
    if (EqualsIgnoringCase(field.name, name)) return field.value;
  }
  return std::nullopt;
}
