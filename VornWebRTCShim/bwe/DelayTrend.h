// The delay-based overuse signal: packet groups, delay gradients, a trendline
// of the accumulated gradient, and an adaptive-threshold detector.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace vorn::rtc::bwe {

enum class BandwidthUsage { Normal, Underusing, Overusing };

class DelayTrend {
 public:
  // One received packet (lost ones are not given). Times in microseconds.
  void onPacket(int64_t sendTimeUs, int64_t receiveTimeUs, int64_t sizeBytes);
  BandwidthUsage usage() const { return usage_; }
  double modifiedTrend() const { return modifiedTrend_; }
  double thresholdMs() const { return threshold_; }

 private:
  struct Group {
    int64_t firstSendUs = 0, lastSendUs = 0, lastReceiveUs = 0;
    int64_t bytes = 0;
    bool valid = false;
  };
  void onGroupPair(const Group& previous, const Group& current);
  void detect(double trend, double sendDeltaMs, int64_t nowMs);
  void adaptThreshold(double trend, int64_t nowMs);

  Group previous_, current_;
  // Trendline state.
  double accumulatedMs_ = 0;
  double smoothedMs_ = 0;
  std::optional<int64_t> firstArrivalMs_;
  std::deque<std::pair<double, double>> history_;  // (arrival ms, smoothed delay ms)
  int deltas_ = 0;
  double modifiedTrend_ = 0;
  double previousTrend_ = 0;
  // Detector state.
  double threshold_ = 12.5;
  std::optional<int64_t> lastThresholdUpdateMs_;
  double timeOverusingMs_ = -1;
  int overuseCount_ = 0;
  BandwidthUsage usage_ = BandwidthUsage::Normal;
};

}  // namespace vorn::rtc::bwe
