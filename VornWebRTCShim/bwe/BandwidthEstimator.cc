#include "BandwidthEstimator.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace vorn::rtc::bwe {

namespace {
// Token-bucket shapers commonly let 10–32 kB through at once.
constexpr int64_t kLongTrainBytes = 64'000;
// A probe's train is longer than that with room to spare.
constexpr int64_t kProbeBytes = 72'000;
// A probe leaves at this multiple of the rate: well past what a bottleneck
// that stayed carries, so that a path that widened shows, without filling
// that bottleneck's queue the way a burst at line rate would; yet on a free
// link it is gone within kLongestProbeUs.
constexpr double kProbeRateFactor = 2.0;
constexpr int64_t kLongestProbeUs = 150'000;
// Where a bottleneck's capacity is remembered, a probe leaves at this multiple
// of it: enough to tell a wider path, while a probe into the bottleneck that
// stayed queues a third of its bytes (~100 ms at 2 Mbit/s, less a shaper's
// burst) instead of half or more at twice the rate.
constexpr double kProbeOverCapacity = 1.5;
// Slower than this, a probe's packets leave too far apart to make one train.
constexpr int64_t kSlowestProbeBps = 2'400'000;
// A sender using less than this share of the rate has room for probes.
constexpr double kApplicationLimited = 0.65;
// A sender that holds the rate down has room for probes after this long
// without a decrease or a loss.
constexpr int64_t kQuietUs = 2'000'000;
// After a probe that found nothing new the next one waits twice as long, from
// the first wait up to the longest; a probe that raised the rate is followed
// by the next at once. A probe not measured within kProbeTimeoutUs found nothing.
constexpr int64_t kFirstProbeWaitUs = 1'000'000;
constexpr int64_t kLongestProbeWaitUs = 4'000'000;
constexpr int64_t kProbeTimeoutUs = 1'000'000;
}  // namespace

BandwidthEstimator::BandwidthEstimator(Bounds bounds)
    : bounds_(bounds),
      aimd_(std::clamp(bounds.startBps, bounds.minBps, bounds.maxBps)),
      lossBps_(std::clamp(bounds.startBps, bounds.minBps, bounds.maxBps)) {}

int64_t BandwidthEstimator::clamp(int64_t bps) const {
  return std::clamp(bps, bounds_.minBps, std::max(bounds_.minBps, bounds_.maxBps));
}

void BandwidthEstimator::setBounds(int64_t minBps, int64_t maxBps) {
  bounds_.minBps = minBps;
  bounds_.maxBps = std::max(minBps, maxBps);
  aimd_.clamp(bounds_.minBps, bounds_.maxBps);
  lossBps_ = clamp(lossBps_);
}

void BandwidthEstimator::onTransportFeedback(int64_t nowUs,
                                             const std::vector<PacketResult>& packets) {
  bool any = false;
  std::optional<int64_t> measured;
  // Once a bottleneck was seen, only trains longer than a shaper's burst say more.
  trains_.setMinimumBytes(aimd_.knowsCapacity() ? kLongTrainBytes : 0);
  for (const auto& packet : packets) {
    sent_.onPacket(packet.sendTimeUs, packet.sizeBytes);
    if (!packet.receiveTimeUs) continue;
    any = true;
    trend_.onPacket(packet.sendTimeUs, *packet.receiveTimeUs, packet.sizeBytes);
    throughput_.onPacket(*packet.receiveTimeUs, packet.sizeBytes);
    if (auto bps = trains_.onPacket(packet.sendTimeUs, *packet.receiveTimeUs, packet.sizeBytes))
      measured = std::max(measured.value_or(0), *bps);
  }
  if (!any) return;
  auto acked = throughput_.bitrateBps();
  auto sent = sent_.bitrateBps();
  bool linkLimited = acked && sent && *sent > *acked * 115 / 100;
  if (measured) aimd_.onTrain(*measured, nowUs);
  // A probe on its way queues at a bottleneck by design; what it found comes
  // with its train, and bounds the rate then.
  bool probing = probeSentUs_ && !measured && nowUs - *probeSentUs_ <= kProbeTimeoutUs;
  auto usage = trend_.usage();
  if (probing && usage == BandwidthUsage::Overusing) usage = BandwidthUsage::Underusing;
  aimd_.update(usage, acked, nowUs, linkLimited && !probing);
  // The sender leaves room for probes when it uses little of the rate; or
  // when the rate cannot grow because of it, once the link has gone a while
  // without a queue or loss (a bottleneck that stays shows one or the other
  // every few seconds).
  auto since = [nowUs](std::optional<int64_t> us) { return us ? nowUs - *us : INT64_MAX; };
  bool quiet = since(aimd_.lastDecreaseUs()) >= kQuietUs && since(lastLossUs_) >= kQuietUs;
  applicationLimited_ =
      (sent && *sent < kApplicationLimited * targetBps()) || (aimd_.heldBySender() && quiet);
  // Only a link that shows no sign of a queue may be measured upwards.
  bool raised = measured && !linkLimited && trend_.usage() == BandwidthUsage::Normal &&
                aimd_.onProbe(*measured);
  if (raised) {
    // Without losses the loss-based rate follows the jump; with them it holds.
    if (lastFractionLost_ < 0.02) lossBps_ = std::max(lossBps_, aimd_.rateBps());
  }
  if (probeSentUs_ && (measured || nowUs - *probeSentUs_ > kProbeTimeoutUs)) {
    probeSentUs_.reset();
    probeIntervalUs_ =
        raised ? 0 : std::clamp(probeIntervalUs_ * 2, kFirstProbeWaitUs, kLongestProbeWaitUs);
    nextProbeUs_ = nowUs + probeIntervalUs_;
  }
  aimd_.clamp(bounds_.minBps, bounds_.maxBps);
  lossBps_ = clamp(lossBps_);
}

void BandwidthEstimator::onLossReport(int64_t nowUs, double fractionLost) {
  fractionLost = std::clamp(fractionLost, 0.0, 1.0);
  lastFractionLost_ = fractionLost;
  if (fractionLost >= 0.02) lastLossUs_ = nowUs;
  double dtSeconds = lastLossUpdateUs_ ? std::min((nowUs - *lastLossUpdateUs_) / 1e6, 1.0) : 0.0;
  lastLossUpdateUs_ = nowUs;
  if (fractionLost < 0.02) {
    lossBps_ = static_cast<int64_t>(lossBps_ * std::pow(1.08, dtSeconds)) + 1000;
  } else if (fractionLost > 0.10) {
    // At most one cut per round trip plus a little, so one bad report is not counted twice.
    bool due = !lastLossDecreaseUs_ || nowUs - *lastLossDecreaseUs_ >= (rttMs_ + 300) * 1000;
    if (due) {
      lossBps_ = static_cast<int64_t>(lossBps_ * (1 - 0.5 * fractionLost));
      lastLossDecreaseUs_ = nowUs;
    }
  }
  lossBps_ = clamp(lossBps_);
}

void BandwidthEstimator::onRoundTrip(double rttMs) {
  if (!(rttMs > 0) || !std::isfinite(rttMs)) return;
  rttMs_ = rttMs;
  aimd_.setRoundTrip(rttMs);
}

std::optional<int64_t> BandwidthEstimator::probeBytes(int64_t nowUs) {
  bool wanted = aimd_.knowsCapacity() && (applicationLimited_ || !aimd_.remembersCapacity()) &&
                !probeSentUs_ && trend_.usage() == BandwidthUsage::Normal &&
                lastFractionLost_ < 0.02 && targetBps() < bounds_.maxBps;
  // The rate went past the bottleneck without a queue: probe at once.
  bool widened = aimd_.knowsCapacity() && !aimd_.remembersCapacity();
  if (widened && !widened_) {
    nextProbeUs_ = nowUs;
    probeIntervalUs_ = 0;
  }
  widened_ = widened;
  if (!wanted) return std::nullopt;
  if (!nextProbeUs_) nextProbeUs_ = nowUs + kFirstProbeWaitUs;
  if (nowUs < *nextProbeUs_) return std::nullopt;
  probeSentUs_ = nowUs;
  return kProbeBytes;
}

int64_t BandwidthEstimator::probeBps() const {
  if (auto capacity = aimd_.lastCapacityBps())
    return std::max(static_cast<int64_t>(kProbeOverCapacity * static_cast<double>(*capacity)),
                    kSlowestProbeBps);
  return std::max(static_cast<int64_t>(kProbeRateFactor * static_cast<double>(targetBps())),
                  kProbeBytes * 8 * 1'000'000 / kLongestProbeUs);
}

int64_t BandwidthEstimator::targetBps() const { return clamp(std::min(aimd_.rateBps(), lossBps_)); }

}  // namespace vorn::rtc::bwe
