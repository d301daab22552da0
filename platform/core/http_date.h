// Dates in the form HTTP headers carry them (RFC 9110 IMF-fixdate).
#pragma once

#include <chrono>
#include <string>

// "Sun, 06 Nov 1994 08:49:37 GMT", independent of the locale.
std::string HttpDate(std::chrono::system_clock::time_point when);
