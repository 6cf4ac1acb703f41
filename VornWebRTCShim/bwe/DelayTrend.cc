#include "DelayTrend.h"

#include <algorithm>
#include <cmath>

namespace vorn::rtc::bwe {

namespace {
constexpr int64_t kBurstUs = 5'000;       // Packets sent within 5 ms form one group.
constexpr size_t kWindow = 20;            // Groups in the trendline's regression.
constexpr double kSmoothing = 0.9;        // Of the accumulated delay.
constexpr double kTrendGain = 4.0;        // Scales the slope into threshold units.
constexpr double kOveruseTimeMs = 10.0;   // Overuse must last this long.
constexpr double kThresholdUp = 0.0087;   // Threshold adaptation when the trend exceeds it...
constexpr double kThresholdDown = 0.039;  // ...and when it stays below.
}  // namespace

void DelayTrend::onPacket(int64_t sendTimeUs, int64_t receiveTimeUs, int64_t sizeBytes) {
  if (!current_.valid) {
    current_ = {sendTimeUs, sendTimeUs, receiveTimeUs, sizeBytes, true};
    return;
  }
  if (sendTimeUs < current_.firstSendUs) return;  // Reordered from an older group.
  if (sendTimeUs - current_.firstSendUs <= kBurstUs) {
    current_.lastSendUs = std::max(current_.lastSendUs, sendTimeUs);
    current_.lastReceiveUs = std::max(current_.lastReceiveUs, receiveTimeUs);
    current_.bytes += sizeBytes;
    return;
  }
  if (previous_.valid) onGroupPair(previous_, current_);
  previous_ = current_;
  current_ = {sendTimeUs, sendTimeUs, receiveTimeUs, sizeBytes, true};
}

void DelayTrend::onGroupPair(const Group& previous, const Group& current) {
  double sendDeltaMs = (current.lastSendUs - previous.lastSendUs) / 1000.0;
  double receiveDeltaMs = (current.lastReceiveUs - previous.lastReceiveUs) / 1000.0;
  int64_t arrivalMs = current.lastReceiveUs / 1000;
  double gradient = receiveDeltaMs - sendDeltaMs;

  if (!firstArrivalMs_) firstArrivalMs_ = arrivalMs;
  deltas_ = std::min(deltas_ + 1, 1000);
  accumulatedMs_ += gradient;
  smoothedMs_ = kSmoothing * smoothedMs_ + (1 - kSmoothing) * accumulatedMs_;
  history_.emplace_back(static_cast<double>(arrivalMs - *firstArrivalMs_), smoothedMs_);
  if (history_.size() > kWindow) history_.pop_front();

  double trend = previousTrend_;
  if (history_.size() == kWindow) {
    // Least-squares slope of smoothed delay over arrival time.
    double meanX = 0, meanY = 0;
    for (auto& [x, y] : history_) meanX += x, meanY += y;
    meanX /= history_.size();
    meanY /= history_.size();
    double num = 0, den = 0;
    for (auto& [x, y] : history_) {
      num += (x - meanX) * (y - meanY);
      den += (x - meanX) * (x - meanX);
    }
    if (den != 0) trend = num / den;
  }
  modifiedTrend_ = std::min(deltas_, 60) * trend * kTrendGain;
  detect(trend, sendDeltaMs, arrivalMs);
  previousTrend_ = trend;
}

void DelayTrend::detect(double trend, double sendDeltaMs, int64_t nowMs) {
  if (deltas_ < 2) return;
  double value = modifiedTrend_;
  if (value > threshold_) {
    if (timeOverusingMs_ < 0) {
      timeOverusingMs_ = sendDeltaMs / 2;  // Assume half the gap was already overuse.
    } else {
      timeOverusingMs_ += sendDeltaMs;
    }
    ++overuseCount_;
    if (timeOverusingMs_ > kOveruseTimeMs && overuseCount_ > 1 && trend >= previousTrend_) {
      timeOverusingMs_ = 0;
      overuseCount_ = 0;
      usage_ = BandwidthUsage::Overusing;
    }
  } else if (value < -threshold_) {
    timeOverusingMs_ = -1;
    overuseCount_ = 0;
    usage_ = BandwidthUsage::Underusing;
  } else {
    timeOverusingMs_ = -1;
    overuseCount_ = 0;
    usage_ = BandwidthUsage::Normal;
  }
  adaptThreshold(value, nowMs);
}

void DelayTrend::adaptThreshold(double trend, int64_t nowMs) {
  if (!lastThresholdUpdateMs_) lastThresholdUpdateMs_ = nowMs;
  double magnitude = std::fabs(trend);
  // A sudden spike (a route change, a burst) should not drag the threshold up.
  if (magnitude > threshold_ + 15.0) {
    lastThresholdUpdateMs_ = nowMs;
    return;
  }
  double k = magnitude < threshold_ ? kThresholdDown : kThresholdUp;
  double dt = std::min<double>(nowMs - *lastThresholdUpdateMs_, 100.0);
  threshold_ += k * (magnitude - threshold_) * dt;
  threshold_ = std::clamp(threshold_, 6.0, 600.0);
  lastThresholdUpdateMs_ = nowMs;
}

}  // namespace vorn::rtc::bwe
