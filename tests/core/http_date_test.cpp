/*
 * Checks that HttpDate renders UTC time points as fixed-width GMT text, padding single-digit
 * fields: 9h becomes "09".
 */
#include "platform/core/http_date.h"

#include <gtest/gtest.h>

TEST(HttpDate, HttpFormInGmt) {
  using namespace std::chrono;
  EXPECT_EQ(HttpDate(sys_days{2025y / 1 / 1} + 9h + 5min + 7s), "Wed, 01 Jan 2025 09:05:07 GMT");
  EXPECT_EQ(HttpDate(sys_days{1994y / 11 / 6} + 8h + 49min + 37s), "Sun, 06 Nov 1994 08:49:37 GMT");
}
