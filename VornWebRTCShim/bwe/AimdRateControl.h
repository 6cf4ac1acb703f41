// Additive-increase / multiplicative-decrease control of the delay-based rate.
//
// Overuse decreases the rate to 85 % of the measured throughput (at most once
// per round trip) and remembers that throughput as the link's capacity; steady
// delay increases it, by 10 % a second far from the remembered capacity and by
// about one packet per response time near it, for a second and a half after
// the decrease (a link that went longer without a queue may have widened);
// underuse holds it. The rate
// does not grow beyond 1.5 × the measured throughput. It is lowered to that
// only while the link holds packets back (the receiver sees less than was
// sent): a sender that merely uses less than its rate — an encoder on a
// still screen — is no sign of congestion, and its rate must be there when
// the picture moves again.
//
// Growth alone takes tens of seconds from a start rate to a fast link's
// ceiling; packet-train measurements (PacketTrains) let the rate jump there
// in a few steps, at the start and after a bottleneck goes away.
#pragma once

#include "DelayTrend.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace vorn::rtc::bwe {

class AimdRateControl {
 public:
  explicit AimdRateControl(int64_t startBps) : rate_(static_cast<double>(startBps)) {}

  // `linkLimited`: the receiver got clearly less than was sent over the same packets.
  void update(BandwidthUsage usage, std::optional<int64_t> ackedBps, int64_t nowUs,
              bool linkLimited = false);
  void setRoundTrip(double rttMs) { rttMs_ = rttMs; }
  // A packet train measured the path at this rate. The rate jumps towards it
  // when nothing says the link is narrower: no capacity remembered yet, or
  // the measurement far above the remembered one (the bottleneck went).
  // True when the rate rose.
  bool onProbe(int64_t measuredBps);
  // A packet train just crossed the path at this rate: for a while the rate
  // goes no lower than from it, even when the sender uses far less (a queue
  // then came from a burst, a probe or a key frame, not from the rate).
  void onTrain(int64_t measuredBps, int64_t nowUs) { train_ = {measuredBps, nowUs}; }
  // The last increase was held back by what the sender uses, not by the link:
  // the rate cannot grow until the sender sends more (or a probe measures more).
  bool heldBySender() const { return heldBySender_; }
  // When the rate was last decreased.
  std::optional<int64_t> lastDecreaseUs() const { return lastDecreaseUs_; }
  // A bottleneck has been seen on this path.
  bool knowsCapacity() const { return capacityKbps_.has_value() || sawBottleneck_; }
  // The capacity of the last bottleneck still holds: the rate has not gone
  // past it without a queue, nor has a measurement found the path wider.
  bool remembersCapacity() const { return capacityKbps_.has_value(); }
  // The capacity last remembered, also after the throughput went past it,
  // until a probe measured the path wider: what the first probe after such a
  // throughput must get past (the throughput through a link that stayed
  // comes out a few percent over it now and then).
  std::optional<int64_t> lastCapacityBps() const {
    if (!formerCapacityKbps_) return std::nullopt;
    return static_cast<int64_t>(*formerCapacityKbps_ * 1000);
  }
  void clamp(int64_t minBps, int64_t maxBps);
  int64_t rateBps() const { return static_cast<int64_t>(rate_); }

 private:
  enum class State { Hold, Increase, Decrease };
  void rememberCapacity(double ackedBps);

  double rate_;
  State state_ = State::Increase;
  std::optional<int64_t> lastUpdateUs_;
  std::optional<int64_t> lastDecreaseUs_;
  double rttMs_ = 200;
  // Running estimate of the link capacity seen at decreases (kbit/s), with its variance.
  std::optional<double> capacityKbps_;
  double capacityVariance_ = 0.4;
  std::optional<double> formerCapacityKbps_;
  bool sawBottleneck_ = false;
  bool heldBySender_ = false;
  std::optional<std::pair<int64_t, int64_t>> train_;  // (bit/s, when)
};

}  // namespace vorn::rtc::bwe
