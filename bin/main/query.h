#pragma once

#include <optional>
#include <string>
#include <string_view>

// The first value of `name` in a raw URL query in form encoding, as the handler reads it: the query is split
// at every "&"; a piece containing ";" is dropped whole; an empty piece is skipped; a piece splits at its
// first "=" into name and value; both are percent-decoded with "+" as a blank, and a piece with a malformed
// escape is dropped. A name that never occurs gives nullopt; an empty value is returned as empty text.
std::optional<std::string> FirstQueryValue(std::string_view raw_query, std::string_view name);

// Percent-decoding in form encoding ("+" is a blank); nullopt for a malformed escape.
std::optional<std::string> FormUnescape(std::string_view text);
