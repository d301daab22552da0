#pragma once

#include <cstdint>
#include <string_view>

// Reads `str` as a signed decimal integer (an optional sign, then one or more ASCII digits, nothing else).
// An empty, unreadable or out-of-range (beyond signed 64 bits) text gives `defaultValue`.
int64_t stringToInt(std::string_view str, int64_t defaultValue);
