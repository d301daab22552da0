// The header fields of one request, as sent and in order, kept in one buffer with a small index. A field
// costs its name and value bytes and eight bytes of index; a pair of strings per field cost 64 bytes and
// more, so that a head of 1 MiB in short lines ("a: b") held over ten times its size while it was answered.
//
//   for (const RequestHeaders::Field& field : request.headers) use(field.name, field.value);
//   std::optional<std::string_view> host = request.headers.Find("Host");
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class RequestHeaders {
 public:
  struct Field {
    std::string_view name;
    std::string_view value;
    bool operator==(const Field&) const = default;
  };

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Field;
    using difference_type = std::ptrdiff_t;
    using reference = Field;
    using pointer = void;
    Iterator() = default;
    Iterator(const RequestHeaders* headers, size_t index) : headers_(headers), index_(index) {}
    Field operator*() const { return (*headers_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const RequestHeaders* headers_ = nullptr;
    size_t index_ = 0;
  };

  // Names and values of all fields together stay below 4 GiB (the listener's head limit is far below).
  void Add(std::string_view name, std::string_view value);
  // Room for `fields` more fields of `bytes` names and values in all, so that adding them does not grow.
  void Reserve(size_t fields, size_t bytes);
  // Gives back the room that growing (or reserving) left unused, when it is more than a little; for when the
  // last field is in.
  void ShrinkToFit();

  size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  Field operator[](size_t i) const;
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, index_.size()}; }

  // The value of the first field of that name (compared without regard to case).
  std::optional<std::string_view> Find(std::string_view name) const;

 private:
  // Where a field's name starts in text_ and how long it is; its value follows the name and ends where the
  // next field starts.
  struct Entry {
    uint32_t start;
    uint32_t name_size;
  };
  std::string text_;
  std::vector<Entry> index_;
};
