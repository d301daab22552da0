// The picture groups a request may name, each with the table and the one column that holds its references.
#pragma once

#include <optional>
#include <string_view>

struct ImageGroup {
  size_t index;           // stable position, used to keep one prepared statement per group
  std::string_view name;  // as it appears in the request, matched exactly
  std::string_view table;
  std::string_view column;
  std::string_view select;  // SELECT column FROM table WHERE id = ?
};

// The group of that exact name (case-sensitive), or nothing.
std::optional<ImageGroup> FindImageGroup(std::string_view name);
