#include "AimdRateControl.h"
#include "BandwidthEstimator.h"
#include "LinkSimulator.h"
#include "Pacer.h"
#include "PacketTrains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>

namespace vorn::rtc::bwe {
namespace {

// Packets every 10 ms, each arriving `extraDelayUs(i)` later than the last.
std::vector<PacketResult> sequence(int count, int64_t startUs, int64_t gapUs,
                                   int64_t (*extraDelayUs)(int)) {
  std::vector<PacketResult> out;
  for (int i = 0; i < count; ++i) {
    int64_t send = startUs + i * gapUs;
    out.push_back({send, send + 20'000 + extraDelayUs(i), 1200});
  }
  return out;
}

TEST(DelayTrend, SignalFollowsTheDelayGradient) {
  struct Case {
    const char* name;
    int64_t (*extra)(int);
    BandwidthUsage expected;
  } cases[] = {
      {"steady delay", [](int) -> int64_t { return 0; }, BandwidthUsage::Normal},
      {"queue building 2 ms per packet", [](int i) -> int64_t { return i * 2'000; },
       BandwidthUsage::Overusing},
      {"queue draining", [](int i) -> int64_t { return std::max<int64_t>(0, 400'000 - i * 2'000); },
       BandwidthUsage::Underusing},
  };
  for (const auto& c : cases) {
    DelayTrend trend;
    for (const auto& p : sequence(150, 0, 10'000, c.extra)) {
      trend.onPacket(p.sendTimeUs, *p.receiveTimeUs, p.sizeBytes);
    }
    EXPECT_EQ(trend.usage(), c.expected) << c.name;
  }
}

TEST(BandwidthEstimator, StartsAtTheStartHintAndKeepsWithinBounds) {
  BandwidthEstimator estimator({300'000, 1'200'000, 2'500'000});
  EXPECT_EQ(estimator.targetBps(), 1'200'000);
  LinkSimulator wide(50'000'000);
  auto samples = wide.run(estimator, 30);
  for (const auto& s : samples) {
    EXPECT_GE(s.targetBps, 300'000);
    EXPECT_LE(s.targetBps, 2'500'000);
  }
  EXPECT_EQ(estimator.targetBps(), 2'500'000) << "an open link reaches the ceiling";
  estimator.setBounds(300'000, 1'000'000);
  EXPECT_EQ(estimator.targetBps(), 1'000'000) << "a lower ceiling applies at once";
}

TEST(BandwidthEstimator, OutOfRangeStartIsClamped) {
  EXPECT_EQ(BandwidthEstimator({500'000, 100, 900'000}).targetBps(), 500'000);
  EXPECT_EQ(BandwidthEstimator({500'000, 5'000'000, 900'000}).targetBps(), 900'000);
}

// Samples from `fromSeconds` on: mean and extremes of the target, worst queueing delay.
struct Settled {
  double meanBps = 0, minBps = 1e18, worstQueueMs = 0;
};
Settled settled(const std::vector<LinkSample>& samples, double fromSeconds) {
  Settled out;
  int n = 0;
  for (const auto& s : samples) {
    if (s.seconds < fromSeconds) continue;
    out.meanBps += s.targetBps;
    out.minBps = std::min<double>(out.minBps, s.targetBps);
    out.worstQueueMs = std::max(out.worstQueueMs, s.queueMs);
    ++n;
  }
  if (n) out.meanBps /= n;
  return out;
}

TEST(BandwidthEstimator, SettlesBelowABottleneckWithoutBuildingAQueue) {
  // Starts at twice the link: the queue it builds first must drain within 5 s.
  BandwidthEstimator estimator({100'000, 4'000'000, 8'000'000});
  LinkSimulator link(2'000'000);
  Settled after = settled(link.run(estimator, 20), 5.0);
  EXPECT_LT(after.meanBps, 2'000'000);
  EXPECT_GT(after.minBps, 1'200'000) << "it probes around the link, not far below it";
  EXPECT_LT(after.worstQueueMs, 100.0);
}

TEST(BandwidthEstimator, ClimbsBackWhenTheBottleneckGoes) {
  BandwidthEstimator estimator({100'000, 4'000'000, 4'000'000});
  LinkSimulator link(2'000'000);
  link.run(estimator, 15);
  int64_t limited = estimator.targetBps();
  link.setCapacity(100'000'000);
  auto samples = link.run(estimator, 20);
  EXPECT_EQ(estimator.targetBps(), 4'000'000);
  auto reached = std::find_if(samples.begin(), samples.end(),
                              [&](const LinkSample& s) { return s.targetBps >= 1.5 * limited; });
  ASSERT_NE(reached, samples.end());
  EXPECT_LT(reached->seconds - samples.front().seconds, 10.0);
}

// The first virtual time at which the target reaches `bps`, if it does.
std::optional<double> reaches(const std::vector<LinkSample>& samples, int64_t bps) {
  for (const auto& s : samples)
    if (s.targetBps >= bps) return s.seconds - samples.front().seconds;
  return std::nullopt;
}

TEST(BandwidthEstimator, AFreeLinkIsUsedWithinTwoSeconds) {
  // The preset's hints: start 3 Mbit/s, ceiling 20 Mbit/s.
  BandwidthEstimator estimator({1'000'000, 3'000'000, 20'000'000});
  LinkSimulator link(1'000'000'000);
  auto samples = link.run(estimator, 10);
  auto at = reaches(samples, 20'000'000);
  ASSERT_TRUE(at) << "never reached the ceiling";
  EXPECT_LE(*at, 2.0);
  EXPECT_EQ(estimator.targetBps(), 20'000'000) << "and stays there";
}

TEST(BandwidthEstimator, MeasuringTheLinkDoesNotOvershootABottleneck) {
  // An 8 Mbit/s link under a 20 Mbit/s ceiling: the target gets near the
  // link quickly, and after that stays below it without a standing queue.
  BandwidthEstimator estimator({1'000'000, 3'000'000, 20'000'000});
  LinkSimulator link(8'000'000);
  auto samples = link.run(estimator, 20);
  auto at = reaches(samples, 5'000'000);
  ASSERT_TRUE(at);
  EXPECT_LE(*at, 3.0);
  Settled after = settled(samples, 5.0);
  EXPECT_LT(after.meanBps, 8'000'000);
  EXPECT_GT(after.minBps, 5'000'000);
  EXPECT_LT(after.worstQueueMs, 100.0);
}

TEST(BandwidthEstimator, ReturnsToTheCeilingWithinSecondsWhenTheBottleneckGoes) {
  // Once a bottleneck was seen only long trains measure the path: a large
  // picture now and then (a key frame, a refined still screen) is one.
  BandwidthEstimator estimator({1'000'000, 3'000'000, 20'000'000});
  LinkSimulator link(2'000'000);
  link.setLargePictures(1.0, 10);
  link.run(estimator, 15);
  ASSERT_LT(estimator.targetBps(), 2'500'000) << "large pictures do not lift it over the link";
  link.setCapacity(1'000'000'000);
  auto samples = link.run(estimator, 10);
  auto at = reaches(samples, 20'000'000);
  ASSERT_TRUE(at) << "never returned to the ceiling";
  EXPECT_LE(*at, 6.0);
}

TEST(BandwidthEstimator, ReturnsToTheCeilingWithinSecondsAlsoWithSmallSteadyPictures) {
  // After the bottleneck the pictures stay small: none of them is a long
  // train. Probes measure the path, so the preset's ceiling is there when the
  // content needs it.
  struct Case {
    const char* name;
    int64_t senderLimitBps;
  } cases[] = {
      {"pictures that use the whole rate (busy content at the cap)", INT64_MAX},
      {"pictures that use little of it (a terminal, a small animation)", 600'000},
  };
  for (const auto& c : cases) {
    BandwidthEstimator estimator({1'000'000, 3'000'000, 20'000'000});
    LinkSimulator link(2'000'000);
    link.run(estimator, 15);
    ASSERT_LT(estimator.targetBps(), 2'500'000) << c.name;
    link.setCapacity(1'000'000'000);
    link.setSenderLimit(c.senderLimitBps);
    auto samples = link.run(estimator, 10);
    auto at = reaches(samples, 20'000'000);
    ASSERT_TRUE(at) << c.name << ": never returned to the ceiling";
    EXPECT_LE(*at, 6.0) << c.name;
  }
}

TEST(BandwidthEstimator, ClimbsBackWithinSecondsWhateverShareOfTheRateTheSenderUses) {
  // Busy pictures made small under the bottleneck stay small for a while
  // after it goes: the encoder makes less than the rate, and the rate grows
  // only to 1.5 × what arrives. Two thirds of the rate is not little enough
  // to leave the sender room for probes, yet holds the rate where it is.
  struct Case {
    const char* name;
    double senderShare;
  } cases[] = {
      {"an encoder that makes two thirds of the rate", 0.67},
      {"one that makes four fifths", 0.8},
      {"one that fills it", 1.0},
  };
  for (const auto& c : cases) {
    BandwidthEstimator estimator({1'000'000, 3'000'000, 20'000'000});
    LinkSimulator link(2'000'000);
    link.run(estimator, 15);
    link.setCapacity(1'000'000'000);
    link.setSenderShare(c.senderShare);
    auto samples = link.run(estimator, 10);
    auto past = reaches(samples, 3'000'000);
    ASSERT_TRUE(past) << c.name << ": never past 1.5 × the bottleneck";
    EXPECT_LE(*past, 3.0) << c.name;
    auto ceiling = reaches(samples, 20'000'000);
    ASSERT_TRUE(ceiling) << c.name << ": never back at the ceiling";
    EXPECT_LE(*ceiling, 6.0) << c.name;
  }
}

TEST(BandwidthEstimator, ProbesUnderABottleneckThatStaysAreRareAndKeepTheQueueShort) {
  // The same senders under a bottleneck that does not go: probes find the
  // link as it was and come more and more rarely, and a probe's packets,
  // paced at a multiple of the rate, do not fill the queue the way a burst
  // at line rate would (its 72 kB alone would queue for 290 ms here), nor
  // anywhere near a home router's half second.
  // Where the bottleneck also loses packets (a full router queue), the loss
  // says it is still there, and a sender that holds the rate sends no probes.
  struct Case {
    double share, loss;
    int mostProbes;
  } cases[] = {{0.67, 0, 12}, {0.8, 0, 12}, {1.0, 0, 12}, {0.67, 0.03, 1}, {0.67, 0.05, 1}};
  for (const auto& c : cases) {
    BandwidthEstimator estimator({1'000'000, 3'000'000, 20'000'000});
    LinkSimulator link(2'000'000);
    link.run(estimator, 10);
    link.setSenderShare(c.share);
    link.setLoss(c.loss);
    int before = link.probes();
    auto samples = link.run(estimator, 40);
    Settled held = settled(samples, 0);
    EXPECT_LE(link.probes() - before, c.mostProbes) << c.share << ", loss " << c.loss;
    EXPECT_LT(held.worstQueueMs, 280.0) << c.share << ", loss " << c.loss;
    EXPECT_LT(held.meanBps * c.share, 2'000'000)
        << c.share << ", loss " << c.loss << ": what the sender makes fits the link";
  }
}

TEST(BandwidthEstimator, ProbesWithSmallPicturesDoNotLiftTheTargetOverTheLink) {
  // Small pictures through a bottleneck that stays: the probes find it each
  // time, and come more rarely. The queue a probe makes there is no reason
  // to go below the link: the rate is there when the content gets busy.
  // A probe leaves just fast enough to show a wider path, so where the path
  // stayed it queues about a third of its bytes (~100 ms here), not half.
  BandwidthEstimator estimator({1'000'000, 3'000'000, 20'000'000});
  LinkSimulator link(2'000'000);
  link.run(estimator, 15);
  link.setSenderLimit(600'000);
  auto samples = link.run(estimator, 30);
  for (const auto& s : samples) {
    EXPECT_LT(s.targetBps, 2'500'000) << s.seconds;
    EXPECT_GT(s.targetBps, 1'400'000) << s.seconds;
    if (s.seconds - samples.front().seconds > 2) {
      EXPECT_LT(s.queueMs, 120.0) << s.seconds;
    }
  }
  EXPECT_GE(link.probes(), 3);
  EXPECT_LE(link.probes(), 10) << "waits of 1, 2, then 4 s";
}

TEST(AimdRateControl, AThroughputJustPastTheCapacityLeavesItForTheNextProbe) {
  // Through a 2 Mbit/s link that stayed, what arrives is measured a few
  // percent over it now and then. The rate may grow again, but the probe that
  // asks whether the path widened must still get past the old capacity, not
  // leave at a multiple of the rate into the same queue; a probe that found
  // the path wider ends that.
  AimdRateControl aimd(2'000'000);
  int64_t now = 0;
  aimd.update(BandwidthUsage::Overusing, 2'000'000, now);
  aimd.update(BandwidthUsage::Normal, 2'150'000, now += 50'000);
  EXPECT_FALSE(aimd.remembersCapacity());
  ASSERT_TRUE(aimd.lastCapacityBps());
  EXPECT_EQ(*aimd.lastCapacityBps(), 2'000'000);
  EXPECT_FALSE(aimd.onProbe(2'100'000)) << "the link as it was";
  EXPECT_TRUE(aimd.lastCapacityBps());
  EXPECT_TRUE(aimd.onProbe(3'000'000)) << "wider";
  EXPECT_FALSE(aimd.lastCapacityBps());
}

TEST(PacketTrains, MeasureHowFastThePathCarriesAPicture) {
  struct Case {
    const char* name;
    int packets;
    int64_t sendGapUs, receiveGapUs;
    std::optional<int64_t> expectedBps;
  } cases[] = {
      // 1200 bytes every 1 ms = 9.6 Mbit/s.
      {"arrives as it left", 10, 1'000, 1'000, 9'600'000},
      {"held at a 4.8 Mbit/s bottleneck", 10, 1'000, 2'000, 4'800'000},
      {"arrives in a burst: the send rate bounds it", 10, 1'000, 300, 9'600'000},
      {"too few packets to say", 6, 1'000, 1'000, std::nullopt},
  };
  for (const auto& c : cases) {
    PacketTrains trains;
    std::optional<int64_t> result;
    for (int i = 0; i < c.packets; ++i) {
      auto r = trains.onPacket(i * c.sendGapUs, 20'000 + i * c.receiveGapUs, 1200);
      EXPECT_FALSE(r) << c.name << ": nothing until the train ends";
    }
    // The next picture, 20 ms later, ends the train.
    result = trains.onPacket(100'000, 150'000, 1200);
    ASSERT_EQ(result.has_value(), c.expectedBps.has_value()) << c.name;
    if (result) {
      EXPECT_NEAR(*result, *c.expectedBps, *c.expectedBps / 100) << c.name;
    }
  }
}

TEST(PacketTrains, AShapersBurstDoesNotCount) {
  // A token bucket lets 12 kB through at once, then holds packets to 4.8 Mbit/s.
  PacketTrains trains;
  int64_t receive = 20'000;
  for (int i = 0; i < 20; ++i) {
    receive += i < 10 ? 100 : 2'000;
    trains.onPacket(i * 1'000, receive, 1200);
  }
  auto result = trains.onPacket(100'000, 150'000, 1200);
  ASSERT_TRUE(result);
  EXPECT_NEAR(*result, 4'800'000, 100'000);
}

TEST(BandwidthEstimator, ASenderUsingLessKeepsItsRate) {
  // A still screen: the encoder makes 200 kbit/s of its 2 Mbit/s for a while.
  // The rate is there at once when the picture moves again.
  BandwidthEstimator estimator({100'000, 2'000'000, 4'000'000});
  LinkSimulator link(50'000'000);
  link.setSenderLimit(200'000);
  auto still = link.run(estimator, 10);
  for (const auto& s : still) EXPECT_GE(s.targetBps, 2'000'000) << s.seconds;
  EXPECT_LT(estimator.targetBps(), 2 * 2'000'000) << "it does not grow far past what is used";
}

TEST(BandwidthEstimator, LossRules) {
  struct Case {
    double loss;
    bool keepsAboveHalfLink;
  } cases[] = {{0.0, true}, {0.03, true}, {0.08, true}, {0.25, false}};
  for (const auto& c : cases) {
    BandwidthEstimator estimator({100'000, 1'500'000, 8'000'000});
    LinkSimulator link(2'000'000, c.loss, 7);
    link.run(estimator, 20);
    EXPECT_EQ(estimator.targetBps() > 1'000'000, c.keepsAboveHalfLink) << c.loss;
  }
}

TEST(Pacer, SpreadsABurstAtTheFactorOfTheTarget) {
  Pacer pacer(2.5, 0);
  pacer.setTargetBps(1'000'000);  // 2.5 Mbit/s pacing: 1200 bytes every 3.84 ms.
  std::vector<int64_t> times;
  for (int i = 0; i < 10; ++i) times.push_back(pacer.schedule(0, 1200));
  EXPECT_EQ(times.front(), 0);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 3840, 1);
  EXPECT_EQ(pacer.schedule(1'000'000, 1200), 1'000'000) << "an idle pacer sends at once";
}

TEST(Pacer, APictureLeavesWithinItsShareWhateverTheTarget) {
  struct Case {
    const char* name;
    int64_t targetBps, pictureBytes, lastLeavesByUs;
  } cases[] = {
      // 120 kB at 2.5 Mbit/s would take 384 ms.
      {"a large picture behind a low target", 1'000'000, 120'000, 33'000},
      // 12 kB at 25 Mbit/s takes 3.84 ms: paced as usual.
      {"a picture the target carries", 10'000'000, 12'000, 4'000},
  };
  for (const auto& c : cases) {
    Pacer pacer(2.5, 0);
    pacer.setTargetBps(c.targetBps);
    pacer.beginPicture(0, c.pictureBytes);
    int64_t last = 0;
    for (int64_t left = c.pictureBytes; left > 0; left -= 1200) last = pacer.schedule(0, 1200);
    EXPECT_LE(last, c.lastLeavesByUs) << c.name;
    EXPECT_GE(last, c.lastLeavesByUs * 8 / 10) << c.name << ": still spread out";
    // The next picture is paced at the target's rate again.
    int64_t next = pacer.schedule(1'000'000, 1200);
    EXPECT_EQ(pacer.schedule(1'000'000, 1200) - next,
              1200LL * 8 * 1'000'000 / (c.targetBps * 5 / 2))
        << c.name;
  }
}

TEST(Pacer, APictureTooLargeForItsShareAtTheCeilingTakesLonger) {
  struct Case {
    const char* name;
    int64_t targetBps, pictureBytes, lastLeavesAtUs;
  } cases[] = {
      // 300 kB within 8 ms would be 300 Mbit/s; at 100 Mbit/s it takes 24 ms.
      {"a key frame", 3'000'000, 300'000, 24'000},
      // 60 kB within 8 ms is 60 Mbit/s: under the ceiling, within its share.
      {"a busy picture", 3'000'000, 60'000, 8'000},
      // The target's factor is faster than the ceiling: it goes at that.
      {"a key frame behind a high target", 60'000'000, 300'000, 16'000},
  };
  for (const auto& c : cases) {
    Pacer pacer(2.5, 0);
    pacer.setPictureShareUs(8'000);
    pacer.setPictureCeilingBps(100'000'000);
    pacer.setTargetBps(c.targetBps);
    pacer.beginPicture(0, c.pictureBytes);
    int64_t last = 0;
    for (int64_t left = c.pictureBytes; left > 0; left -= 1200) last = pacer.schedule(0, 1200);
    EXPECT_NEAR(last, c.lastLeavesAtUs, c.lastLeavesAtUs / 50 + 200) << c.name;
  }
}

TEST(Pacer, AProbeLeavesAtItsRateNotWithinAPicturesShare) {
  // 72 kB to probe for 4 Mbit/s behind a 2 Mbit/s target: 144 ms, where a
  // picture of that size would be gone within 8 ms.
  Pacer pacer(2.5, 0);
  pacer.setPictureShareUs(8'000);
  pacer.setTargetBps(2'000'000);
  pacer.beginProbe(72'000, 4'000'000);
  int64_t last = 0;
  for (int64_t left = 72'000; left > 0; left -= 1200) last = pacer.schedule(0, 1200);
  EXPECT_NEAR(last, 144'000 - 2'400, 500);
  // What comes after it is paced at the target's factor again.
  int64_t next = pacer.schedule(1'000'000, 1200);
  EXPECT_EQ(pacer.schedule(1'000'000, 1200) - next, 1200LL * 8 * 1'000'000 / 5'000'000);
}

}  // namespace
}  // namespace vorn::rtc::bwe
