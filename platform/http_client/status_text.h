// Standard reason phrases, for responses that carry none (HTTP/2 has no reason phrase on the wire).
#pragma once

#include <string_view>

// The reason phrase registered for `status`, or "" for a code without one.
std::string_view StatusText(long status);
