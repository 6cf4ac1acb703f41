// Key-frame requests answered at most once per interval, in virtual time.
#include "KeyFrameThrottle.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn::rtc {
namespace {

constexpr int64_t kMs = 1'000'000;

// A sender that forces a key frame whenever the throttle says one is due,
// checked every millisecond, with the receiver's requests at given times.
struct Link {
  KeyFrameThrottle throttle;
  std::vector<int64_t> keyFramesMs;

  void run(int64_t untilMs, const std::vector<int64_t>& requestsMs) {
    size_t next = 0;
    for (int64_t ms = 0; ms <= untilMs; ++ms) {
      while (next < requestsMs.size() && requestsMs[next] == ms) {
        throttle.request(ms * kMs);
        ++next;
      }
      if (throttle.due(ms * kMs)) {
        throttle.keyFrameStarted(ms * kMs);
        keyFramesMs.push_back(ms);
      }
    }
  }
};

TEST(KeyFrameThrottle, AnswersAtMostOncePerIntervalAndNeverDropsARequest) {
  struct Case {
    const char* name;
    std::vector<int64_t> requestsMs;
    std::vector<int64_t> expectedKeysMs;
  } cases[] = {
      {"one request: answered at once", {500}, {500}},
      {"requests a second apart: each at once", {0, 1000, 2500}, {0, 1000, 2500}},
      // A receiver that asks every 100 ms while a key frame is on its way.
      {"a storm: one at once, the rest coalesced into one per second",
       {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200},
       {0, 1000, 2000}},
      {"a request inside the interval waits for its end", {0, 300}, {0, 1000}},
      {"a request after a quiet spell: at once", {0, 300, 5000}, {0, 1000, 5000}},
  };
  for (const auto& c : cases) {
    Link link;
    link.run(6000, c.requestsMs);
    EXPECT_EQ(link.keyFramesMs, c.expectedKeysMs) << c.name;
    EXPECT_FALSE(link.throttle.owed()) << c.name;
  }
}

TEST(KeyFrameThrottle, TheIntervalGrowsWithTheRoundTripWithinItsCeiling) {
  struct Case {
    int64_t rttMs;
    int64_t secondKeyMs;  // After requests at 0 and 10 ms.
  } cases[] = {{20, 1000}, {400, 1200}, {700, 2100}, {5000, 3000}};
  for (const auto& c : cases) {
    Link link;
    link.throttle.setRoundTrip(c.rttMs * kMs);
    link.run(5000, {0, 10});
    EXPECT_EQ(link.keyFramesMs, (std::vector<int64_t>{0, c.secondKeyMs})) << "rtt " << c.rttMs;
  }
}

TEST(KeyFrameThrottle, AKeyFrameTheEncoderMakesAnywayAnswersEarlierRequests) {
  KeyFrameThrottle throttle;
  throttle.request(0);
  throttle.keyFrameStarted(0);
  throttle.request(200 * kMs);
  EXPECT_EQ(throttle.dueAt(), 1000 * kMs);
  // A new picture size starts with a key frame of its own at 600 ms: the
  // request made before it is answered, and the next forced one waits a
  // whole interval from there.
  throttle.keyFrameStarted(600 * kMs);
  EXPECT_FALSE(throttle.owed());
  throttle.request(700 * kMs);
  EXPECT_EQ(throttle.dueAt(), 1600 * kMs);
  // A request that comes while a key frame is being made is not answered by it.
  throttle.keyFrameStarted(1600 * kMs);
  throttle.request(1700 * kMs);
  throttle.keyFrameStarted(1650 * kMs);  // Started before the request.
  EXPECT_TRUE(throttle.owed());
  EXPECT_EQ(throttle.dueAt(), 2650 * kMs);
}

}  // namespace
}  // namespace vorn::rtc
