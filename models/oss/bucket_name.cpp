/*
 * Tests the length, then the characters, then the two ends; the length comes first so that front()
 * and back() below never meet an empty name.
 */
#include "models/oss/bucket_name.h"

#include <string>

Result<void> CheckBucketName(std::string_view name) {
  const std::string quoted(name);
  if (name.size() < 3 || name.size() > 63) {
    return Error{"bucket name " + quoted + " len is between [3-63],now is " + std::to_string(name.size())};
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return Error{"bucket name " + quoted + " can only include lowercase letters, numbers, and -"};
    }
  }
  // "-ab" has a valid length and valid characters and is refused only here.
  if (name.front() == '-' || name.back() == '-') {
    return Error{"bucket name " + quoted + " must start and end with a lowercase letter or number"};
  }
  return {};
}
