#pragma once

#include <optional>
#include <string>

#include "platform/core/result.h"

// An object's content as read. When the stream broke off after the answer's head, `bytes` holds what
// arrived before and `read_error` says why it stopped.
struct ObjectBody {
  std::string bytes;
  std::optional<Error> read_error;
};
