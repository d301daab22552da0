// A text in double quotes with the escapes that keep it on one readable line: backslash and double quote
// escaped, control characters and invalid UTF-8 bytes written as escape sequences, other characters kept.
#pragma once

#include <string>
#include <string_view>

std::string QuotedText(std::string_view text);
