// Quoting of a text for messages: double quotes around it, with double quotes, backslashes, control
// characters and bytes that are not UTF-8 escaped by a backslash, so that any text reads as one token.
#pragma once

#include <string>
#include <string_view>

std::string QuoteText(std::string_view text);
