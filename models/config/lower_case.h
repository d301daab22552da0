// Lower-casing of configuration keys, applied alike to the keys of the file and to every looked-up key.
#pragma once

#include <string>
#include <string_view>

// Lower-cases letters by the Unicode case tables of the C.UTF-8 locale (ASCII only where that locale is
// missing); bytes that are not UTF-8 are kept as they are.
std::string LowerCase(std::string_view text);
