// Kinds of unquoted YAML scalars by the YAML 1.2 core schema: null, booleans, integers (decimal, 0o octal,
// 0x hexadecimal) and floating-point numbers (with .inf and .nan); everything else is text.
#pragma once

#include <string>

#include "models/config/config_value.h"

ConfigValue ResolvePlainScalar(std::string text);
