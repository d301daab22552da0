// Reading the settings file's bytes as one YAML document into a table with lower-cased keys.
#pragma once

#include <string_view>

#include "models/config/config_value.h"
#include "platform/core/result.h"

// The top level must be a mapping (or nothing: an empty document gives an empty table). A mapping that holds
// a key twice, letter for letter, a second document and malformed YAML are errors whose text is the reader's
// message with its line and column. Keys are lower-cased at every depth, tables inside lists included; keys
// of one table that differ only in case collapse into one entry, the later one winning. Error texts never
// quote a value from the file.
Result<ConfigValue::Table> ParseConfigYaml(std::string_view bytes);
