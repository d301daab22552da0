/*
 * Checks the delays handed out between failed accepts, and which errno values count as temporary.
 */
#include "platform/http_server/accept_backoff.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

TEST(AcceptBackoff, DoublesFromFiveMillisecondsUpToOneSecondAndResets) {
  AcceptBackoff backoff;
  std::vector<long> delays;
  for (int i = 0; i < 10; ++i) delays.push_back(backoff.Next().count());
  // Doubling 640 would give 1280, so the ninth delay shows the cap and the tenth that it holds.
  EXPECT_EQ(delays, (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next().count(), 5);
}

TEST(AcceptBackoff, TemporaryErrors) {
  for (int temporary : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED})
    EXPECT_TRUE(IsTemporaryAcceptError(temporary));
  for (int fatal : {EBADF, EINVAL, ENOTSOCK, ECANCELED}) EXPECT_FALSE(IsTemporaryAcceptError(fatal));
}
