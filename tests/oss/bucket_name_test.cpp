/*
 * Runs a table of bucket names through CheckBucketName and compares the exact error text, where an
 * empty text means the name is accepted. The rows fix the order of the rules: length, then the
 * character set, then the first and last character.
 */
#include "models/oss/bucket_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CheckBucketName, FirstBrokenRuleNamesTheError) {
  const std::string longest(63, 'a');
  const std::string too_long(64, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"tarnel-image2", ""},
      {"abc", ""},
      {longest, ""},
      {"0-9", ""},
      {"ab", "bucket name ab len is between [3-63],now is 2"},
      {"", "bucket name  len is between [3-63],now is 0"},
      {too_long, "bucket name " + too_long + " len is between [3-63],now is 64"},
      // Length comes first, even for a name that breaks the other rules too.
      {"A_", "bucket name A_ len is between [3-63],now is 2"},
      {"Tarnel", "bucket name Tarnel can only include lowercase letters, numbers, and -"},
      {"my_bucket", "bucket name my_bucket can only include lowercase letters, numbers, and -"},
      {"-ab_", "bucket name -ab_ can only include lowercase letters, numbers, and -"},
      {"-abc", "bucket name -abc must start and end with a lowercase letter or number"},
      {"abc-", "bucket name abc- must start and end with a lowercase letter or number"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    Result<void> checked = CheckBucketName(name);
    // "-ab_" breaks both later rules but expects the character-set message, while "-abc" has only
    // permitted characters and so gets the one about its ends. The lengths 3 and 63 pass; 2 and 64
    // fail.
    if (text.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().text;
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().text, text);
    }
  }
}

}  // namespace
