// Send-side bandwidth estimation: how fast the stream may send so that the
// link neither queues up nor loses much.
//
// Two estimators run side by side and the lower one wins:
// - delay-based: per-packet transport feedback (send and receive times) gives
//   one-way delay gradients between packet groups; a trendline of their
//   accumulated sum tells whether a queue is building (overuse), draining
//   (underuse) or steady, and an additive-increase / multiplicative-decrease
//   controller follows that signal, decreasing to 85 % of the throughput the
//   receiver actually saw;
// - loss-based: the fraction of packets lost per report: below 2 % it lets the
//   rate grow, 2-10 % holds it, above 10 % cuts it by half the loss.
// Packet trains (the packets of one picture, paced back to back) measure the
// path's rate; the delay-based rate jumps to such a measurement while no
// bottleneck is known, so a free link is used within a few pictures.
// Once a bottleneck was seen, only long trains count, and small steady
// pictures make none. The estimator then asks for probes, a picture padded to
// a long train and paced at 1.5 × the last bottleneck's capacity until a
// probe found the path wider (else at twice the rate), so that a bottleneck that
// went is noticed within a few seconds: while the sender uses little of its
// rate, or too little for the rate to grow (the rate goes no higher than
// 1.5 × what arrives, so an encoder that makes two thirds of it holds it
// there) once the link went a while without a queue or loss; probes that
// find the link as it was come more and more rarely. And
// once the rate went past the bottleneck's capacity without a queue (the
// path changed; probing goes on while it finds more).
// The result always lies within the bounds (the answer's minimum and maximum
// hints and the sender's own maximum), and starts at the start hint.
//
// Pure: time comes in as microseconds of the caller's clock; no threads, no
// I/O, so the whole behaviour can be replayed against a simulated link.
#pragma once

#include "AimdRateControl.h"
#include "DelayTrend.h"
#include "PacketTrains.h"
#include "Throughput.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vorn::rtc::bwe {

struct Bounds {
  int64_t minBps = 30'000;
  int64_t startBps = 1'000'000;
  int64_t maxBps = 10'000'000;
};

// One packet as the receiver's transport feedback describes it.
struct PacketResult {
  int64_t sendTimeUs = 0;
  std::optional<int64_t> receiveTimeUs;  // None: reported lost.
  int64_t sizeBytes = 0;
};

class BandwidthEstimator {
 public:
  explicit BandwidthEstimator(Bounds bounds);

  // New minimum/maximum (start is only used at construction); the target is clamped.
  void setBounds(int64_t minBps, int64_t maxBps);
  // A batch of transport feedback, in send order.
  void onTransportFeedback(int64_t nowUs, const std::vector<PacketResult>& packets);
  // A receiver report: fraction of packets lost since the last one (0..1).
  void onLossReport(int64_t nowUs, double fractionLost);
  void onRoundTrip(double rttMs);

  int64_t targetBps() const;
  // Bytes the next picture should be padded to, to probe the path; none when
  // no probe is due. A probe asked for is counted as sent.
  std::optional<int64_t> probeBytes(int64_t nowUs);
  // The rate a probe's packets leave at.
  int64_t probeBps() const;
  int64_t delayBasedBps() const { return aimd_.rateBps(); }
  int64_t lossBasedBps() const { return lossBps_; }
  std::optional<int64_t> ackedBps() const { return throughput_.bitrateBps(); }
  BandwidthUsage usage() const { return trend_.usage(); }

 private:
  int64_t clamp(int64_t bps) const;

  Bounds bounds_;
  DelayTrend trend_;
  PacketTrains trains_;
  AimdRateControl aimd_;
  Throughput throughput_;
  Throughput sent_;  // The same packets by send time, lost ones included.
  int64_t lossBps_;
  std::optional<int64_t> lastLossUpdateUs_;
  std::optional<int64_t> lastLossDecreaseUs_;
  std::optional<int64_t> lastLossUs_;  // The last report of 2 % loss or more.
  double rttMs_ = 200;
  double lastFractionLost_ = 0;
  // Probing while the sender uses little of the rate.
  bool applicationLimited_ = false;
  std::optional<int64_t> probeSentUs_;  // A probe whose train has not been measured yet.
  std::optional<int64_t> nextProbeUs_;
  int64_t probeIntervalUs_ = 0;
  bool widened_ = false;  // The bottleneck's capacity no longer holds.
};

}  // namespace vorn::rtc::bwe
