/*
 * Steps a sender and one bottleneck link through time in 1 ms ticks and drives a
 * BandwidthEstimator with what the link does. Pictures leave 30 times a second, sized from the
 * target, padded when a probe is due, and paced by pacer_. The link serialises them at
 * capacityBps_ and adds a fixed propagation delay. Feedback is sent every 50 ms, loss reports
 * every second, and samples are taken every 100 ms. The clock, timers and packets in flight live
 * in members, so successive run calls continue one timeline.
 */
#include "LinkSimulator.h"

#include <algorithm>

namespace vorn::rtc::bwe {

namespace {
constexpr int64_t kPropagationUs = 20'000;
constexpr int64_t kPacketBytes = 1200;
}  // namespace

std::vector<LinkSample> LinkSimulator::run(BandwidthEstimator& estimator, double seconds) {
  // A zero state would keep the xorshift below at zero forever, so the generator is seeded on
  // first use.
  if (random_ == 0) random_ = 0x9e3779b97f4a7c15ULL ^ seed_;
  auto uniform = [this] {
    random_ ^= random_ << 13;
    random_ ^= random_ >> 7;
    random_ ^= random_ << 17;
    return (random_ >> 11) * (1.0 / 9007199254740992.0);
  };
  std::vector<LinkSample> samples;
  int64_t endUs = nowUs_ + static_cast<int64_t>(seconds * 1e6);
  int64_t nextSampleUs = nowUs_;
  double lastQueueMs = 0;
  for (; nowUs_ < endUs; nowUs_ += 1000) {
    if (nowUs_ >= nextFrameUs_) {
      // One frame's worth of bytes at the current target, paced onto the link.
      pacer_.setTargetBps(estimator.targetBps());
      int64_t made =
          static_cast<int64_t>(senderShare_ * static_cast<double>(estimator.targetBps()));
      // At least one packet per picture; a 1,000,000 bps target with a share of 1 gives 4,166
      // bytes.
      int64_t frameBytes =
          std::max<int64_t>(kPacketBytes, std::min(made, senderLimitBps_) / 30 / 8);
      if (largeEveryUs_ > 0 && nowUs_ >= nextLargeUs_) {
        frameBytes *= largeTimes_;
        nextLargeUs_ = nowUs_ + largeEveryUs_;
      }
      // A probe asked for pads this picture.
      if (auto probe = estimator.probeBytes(nowUs_)) {
        frameBytes = std::max(frameBytes, *probe);
        pacer_.beginProbe(frameBytes, estimator.probeBps());
        ++probes_;
      }
      for (int64_t left = frameBytes; left > 0; left -= kPacketBytes) {
        int64_t bytes = std::min(left, kPacketBytes);
        int64_t sendUs = pacer_.schedule(nowUs_, bytes);
        int64_t serialise = bytes * 8 * 1'000'000 / capacityBps_;
        // The link sends one packet at a time, so a packet waits until the one before it is
        // through; that wait is recorded as its queue delay.
        int64_t start = std::max(sendUs, linkFreeUs_);
        linkFreeUs_ = start + serialise;
        bool lost = uniform() < lossRate_;
        flight_.push_back(
            {sendUs, linkFreeUs_ + kPropagationUs, bytes, lost, (start - sendUs) / 1000.0});
        ++lossSent_;
        if (lost) ++lossLost_;
      }
      nextFrameUs_ += 1'000'000 / 30;
    }
    if (nowUs_ >= nextFeedbackUs_) {
      // Feedback covers what arrived by now and reaches the sender one propagation later;
      // modelled as arriving now with the RTT including that delay.
      std::vector<PacketResult> results;
      auto it = flight_.begin();
      // The link is first in, first out, so receive times rise in send order and the scan stops at
      // the first packet that has not arrived.
      for (; it != flight_.end() && it->receiveUs <= nowUs_; ++it) {
        PacketResult r;
        r.sendTimeUs = it->sendUs;
        r.sizeBytes = it->bytes;
        if (!it->lost) r.receiveTimeUs = it->receiveUs;
        results.push_back(r);
        lastQueueMs = it->queueMs;
      }
      flight_.erase(flight_.begin(), it);
      if (!results.empty()) {
        // Two propagation delays plus the queueing of the newest packet reported.
        estimator.onRoundTrip(2 * kPropagationUs / 1000.0 + lastQueueMs);
        estimator.onTransportFeedback(nowUs_, results);
      }
      nextFeedbackUs_ += 50'000;
    }
    if (nowUs_ >= nextLossReportUs_) {
      if (lossSent_ > 0) estimator.onLossReport(nowUs_, static_cast<double>(lossLost_) / lossSent_);
      lossSent_ = lossLost_ = 0;
      nextLossReportUs_ += 1'000'000;
    }
    if (nowUs_ >= nextSampleUs) {
      samples.push_back({nowUs_ / 1e6, estimator.targetBps(), lastQueueMs});
      nextSampleUs += 100'000;
    }
  }
  return samples;
}

}  // namespace vorn::rtc::bwe
