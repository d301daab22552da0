// The service's rules for bucket names, checked before a handle is made and again before each read.
#pragma once

#include <string_view>

#include "platform/core/result.h"

// 3 to 63 bytes of a-z, 0-9 and "-", not starting or ending with "-"; the first rule broken names the error.
Result<void> CheckBucketName(std::string_view name);
