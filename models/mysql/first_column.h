// What a one-column SELECT found in its first row.
#pragma once

#include <string>

struct FirstColumn {
  bool found = false;  // the server returned at least one row
  bool null = false;   // the column of that row is NULL
  std::string text;    // its bytes as they are, otherwise
  std::string column;  // the column's name as the server reports it
};
