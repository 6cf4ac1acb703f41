#include "AimdRateControl.h"

#include <algorithm>
#include <cmath>

namespace vorn::rtc::bwe {

namespace {
// Far from the remembered capacity. The published controller uses 8 %; a
// little more brings a stream back to its ceiling within ten seconds of a
// bottleneck going (from 60 % of it), and overshoot is still caught by delay.
constexpr double kGrowthPerSecond = 1.10;
// A measured rate is taken at this share; one jump at most multiplies the rate by kMaxJump.
constexpr double kProbeShare = 0.9;
constexpr double kMaxJump = 3.0;
// Above the remembered capacity by this factor, a measurement means the path
// changed. Probes leave at a little more (BandwidthEstimator); a token bucket's
// burst lets a probe's second half arrive at up to ~1.15 × the link.
constexpr double kPathChanged = 1.3;
// How long after a decrease its capacity holds the rate's growth back.
constexpr int64_t kCapacityRecentUs = 1'500'000;
// How long a train's measurement bounds a decrease.
constexpr int64_t kTrainHoldsUs = 1'000'000;
}  // namespace

bool AimdRateControl::onProbe(int64_t measuredBps) {
  double kbps = measuredBps / 1000.0;
  // Also once the throughput went a little past it: a probe finding the link
  // as it was says the bottleneck is still there.
  if (formerCapacityKbps_) {
    double capacity = *formerCapacityKbps_;
    double deviation = 3 * std::sqrt(capacityVariance_ * capacity);
    if (kbps <= std::max(capacity + deviation, kPathChanged * capacity)) return false;
  }
  double target = std::min(kProbeShare * measuredBps, kMaxJump * rate_);
  if (target <= rate_) return false;
  capacityKbps_.reset();
  formerCapacityKbps_.reset();
  rate_ = target;
  return true;
}

void AimdRateControl::rememberCapacity(double ackedBps) {
  sawBottleneck_ = true;
  double kbps = ackedBps / 1000.0;
  if (!capacityKbps_) {
    capacityKbps_ = kbps;
    formerCapacityKbps_ = kbps;
    return;
  }
  constexpr double alpha = 0.05;
  *capacityKbps_ = (1 - alpha) * *capacityKbps_ + alpha * kbps;
  formerCapacityKbps_ = capacityKbps_;
  double norm = std::max(*capacityKbps_, 1.0);
  double error = *capacityKbps_ - kbps;
  capacityVariance_ = (1 - alpha) * capacityVariance_ + alpha * error * error / norm;
  capacityVariance_ = std::clamp(capacityVariance_, 0.4, 2.5);
}

void AimdRateControl::update(BandwidthUsage usage, std::optional<int64_t> ackedBps, int64_t nowUs,
                             bool linkLimited) {
  double dtSeconds = lastUpdateUs_ ? std::min((nowUs - *lastUpdateUs_) / 1e6, 1.0) : 0.0;
  lastUpdateUs_ = nowUs;

  // A throughput far above the remembered capacity means the path changed.
  if (ackedBps && capacityKbps_) {
    double deviation = 3 * std::sqrt(capacityVariance_ * *capacityKbps_);
    if (*ackedBps / 1000.0 > *capacityKbps_ + deviation) capacityKbps_.reset();
  }

  switch (usage) {
    case BandwidthUsage::Overusing:
      state_ = State::Decrease;
      break;
    case BandwidthUsage::Underusing:
      state_ = State::Hold;
      break;
    case BandwidthUsage::Normal:
      if (state_ != State::Increase) state_ = State::Increase;
      break;
  }

  heldBySender_ = false;
  switch (state_) {
    case State::Hold:
      break;
    case State::Increase: {
      double before = rate_;
      bool nearCapacity = false;
      // Near the capacity a decrease found lately, the rate creeps up to it;
      // once the link went that long without a queue, it grows as elsewhere.
      bool recent = lastDecreaseUs_ && nowUs - *lastDecreaseUs_ < kCapacityRecentUs;
      if (capacityKbps_ && recent) {
        double deviation = 3 * std::sqrt(capacityVariance_ * *capacityKbps_);
        nearCapacity = rate_ / 1000.0 < *capacityKbps_ + deviation;
      }
      if (nearCapacity) {
        double responseSeconds = (rttMs_ + 100.0) / 1000.0;
        double perSecond = std::max(4000.0, 1200.0 * 8 / responseSeconds);
        rate_ += perSecond * dtSeconds;
      } else {
        rate_ *= std::pow(kGrowthPerSecond, dtSeconds);
      }
      if (ackedBps) {
        double cap = 1.5 * static_cast<double>(*ackedBps) + 10'000;
        // A burst held back by the link says where the link is, not that the rate is too high.
        if (train_ && nowUs - train_->second < kTrainHoldsUs)
          cap = std::max(cap, 0.85 * static_cast<double>(train_->first));
        heldBySender_ = !linkLimited && rate_ > cap;
        rate_ = std::min(rate_, linkLimited ? cap : std::max(before, cap));
      }
      break;
    }
    case State::Decrease: {
      bool dueForDecrease = !lastDecreaseUs_ || nowUs - *lastDecreaseUs_ >= rttMs_ * 1000;
      if (dueForDecrease) {
        double base = ackedBps ? static_cast<double>(*ackedBps) : rate_;
        if (train_ && nowUs - train_->second < kTrainHoldsUs)
          base = std::max(base, static_cast<double>(train_->first));
        double lowered = 0.85 * base;
        if (lowered < rate_) rate_ = lowered;
        if (ackedBps) rememberCapacity(static_cast<double>(*ackedBps));
        lastDecreaseUs_ = nowUs;
      }
      state_ = State::Hold;
      break;
    }
  }
}

void AimdRateControl::clamp(int64_t minBps, int64_t maxBps) {
  rate_ = std::clamp(rate_, static_cast<double>(minBps), static_cast<double>(maxBps));
}

}  // namespace vorn::rtc::bwe
