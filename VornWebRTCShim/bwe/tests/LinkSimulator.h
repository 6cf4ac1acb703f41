// A closed loop in virtual time: a 30 fps sender at the estimator's target
// (its pictures padded when the estimator asks for a probe, and those paced
// at the probe's rate), paced, through a bottleneck with a
// deep FIFO queue and optional random loss, with transport feedback every 50 ms and loss reports
// every second.
#pragma once

#include "BandwidthEstimator.h"
#include "Pacer.h"

#include <cstdint>
#include <vector>

namespace vorn::rtc::bwe {

struct LinkSample {
  double seconds = 0;
  int64_t targetBps = 0;
  double queueMs = 0;  // Queueing delay of the newest delivered packet.
};

class LinkSimulator {
 public:
  LinkSimulator(int64_t capacityBps, double lossRate = 0, uint32_t seed = 1)
      : capacityBps_(capacityBps), lossRate_(lossRate), seed_(seed) {}

  void setCapacity(int64_t bps) { capacityBps_ = bps; }
  void setLoss(double rate) { lossRate_ = rate; }
  // The sender makes no more than this, whatever the target (a still picture).
  void setSenderLimit(int64_t bps) { senderLimitBps_ = bps; }
  // The sender makes this share of the target (an encoder that undershoots).
  void setSenderShare(double share) { senderShare_ = share; }
  // Every `everySeconds` a picture of `times` the usual size (a key frame, a refined still).
  void setLargePictures(double everySeconds, int times) {
    largeEveryUs_ = static_cast<int64_t>(everySeconds * 1e6);
    largeTimes_ = times;
  }
  // Pictures padded to probe the path so far.
  int probes() const { return probes_; }
  // Runs for the duration; one sample every 100 ms.
  std::vector<LinkSample> run(BandwidthEstimator& estimator, double seconds);

 private:
  struct InFlight {
    int64_t sendUs, receiveUs, bytes;
    bool lost;
    double queueMs;
  };
  int64_t capacityBps_;
  double lossRate_;
  int64_t senderLimitBps_ = INT64_MAX;
  double senderShare_ = 1.0;
  int64_t largeEveryUs_ = 0, nextLargeUs_ = 0;
  int largeTimes_ = 1;
  int probes_ = 0;
  uint32_t seed_;
  uint64_t random_ = 0;
  int64_t nowUs_ = 0;
  int64_t linkFreeUs_ = 0;
  int64_t nextFrameUs_ = 0;
  int64_t nextFeedbackUs_ = 0;
  int64_t nextLossReportUs_ = 0;
  int lossSent_ = 0, lossLost_ = 0;
  std::vector<InFlight> flight_;
  Pacer pacer_;
};

}  // namespace vorn::rtc::bwe
