// Values of the headers that every object request carries besides its signature (its Date is an
// HttpDate, platform/core/http_date.h).
#pragma once

#include <string>

// "imageserver/<version> (<system>; <machine>)", from uname.
std::string ClientUserAgent();
