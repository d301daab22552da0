// Lookup of a dotted, case-insensitive key in a configuration tree.
#pragma once

#include <string_view>

#include "models/config/config_value.h"

// The key is lower-cased and split at its points. At each table the remaining parts are tried joined with
// points, longest first: a join that covers all parts and holds a value that is not null is the result; one
// that covers some parts continues inside a table, or inside the element of a list that the next part
// indexes in decimal; anything else falls through to the next shorter join. So a flat top-level key
// "mysql.host" wins over a table mysql holding host. Returns nullptr when absent; the pointer lives as long
// as `root`.
const ConfigValue* LookupIn(const ConfigValue::Table& root, std::string_view key);
