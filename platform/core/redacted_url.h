// URLs as they may be shown: in log lines and error texts a password never appears.
#pragma once

#include <string>
#include <string_view>

// `url` with the password of its user part ("http://user:secret@host/") replaced by "xxxxx"; any other
// text, and a URL with no password, as it is. The authority is what follows "://" up to the first "/", "?"
// or "#", and its user part ends at its last "@", so that everything a parser could take for the password
// is masked.
std::string RedactedUrl(std::string_view url);
