// Values of the headers that every object request carries besides its signature.
#pragma once

#include <chrono>
#include <string>

// "Sun, 06 Nov 1994 08:49:37 GMT", independent of the locale.
std::string HttpDate(std::chrono::system_clock::time_point when);
// "imageserver/<version> (<system>; <machine>)", from uname.
std::string ClientUserAgent();
