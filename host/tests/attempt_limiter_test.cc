/*
 * Checks the per-address limiter: five failures use up an address's allowance, other addresses are
 * unaffected, and the allowance refills over time.
 */
#include "AttemptLimiter.h"

#include <gtest/gtest.h>

namespace vorn::host {
namespace {

TEST(AttemptLimiter, AFewWrongAttemptsThenRefusedUntilItRefills) {
  AttemptLimiter limiter(5, 2);
  int64_t t = 1'000'000;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(limiter.allowed("10.0.0.1", t)) << i;
    limiter.failed("10.0.0.1", t);
  }
  EXPECT_FALSE(limiter.allowed("10.0.0.1", t));
  EXPECT_TRUE(limiter.allowed("10.0.0.2", t));  // Others are not held off.
  EXPECT_FALSE(limiter.allowed("10.0.0.1", t + 400'000));
  // Times are in microseconds; at two a second one attempt returns after 500'000, so 400'000 is
  // still too early.
  EXPECT_TRUE(limiter.allowed("10.0.0.1", t + 500'000));  // Two a second come back.
  limiter.failed("10.0.0.1", t + 500'000);
  EXPECT_FALSE(limiter.allowed("10.0.0.1", t + 600'000));
  EXPECT_TRUE(limiter.allowed("10.0.0.1", t + 10'000'000));
}

}  // namespace
}  // namespace vorn::host
