#include "PacketTrains.h"

#include <algorithm>

namespace vorn::rtc::bwe {

namespace {
// A longer pause between two sends ends the train (pictures come 16 ms apart or more).
constexpr int64_t kTrainGapUs = 5'000;
constexpr int kMinPackets = 5;
// Shorter spans are below what the receiver's time stamps resolve.
constexpr int64_t kMinSpanUs = 1'000;
// Arriving slower than this share of the send rate means a bottleneck held the train.
constexpr double kHeldBack = 0.9;
}  // namespace

std::optional<int64_t> PacketTrains::onPacket(int64_t sendTimeUs, int64_t receiveTimeUs,
                                              int64_t sizeBytes) {
  std::optional<int64_t> result;
  if (train_.packets > 0 && sendTimeUs - train_.lastSendUs > kTrainGapUs) {
    result = measure(train_);
    train_ = {};
  }
  if (train_.packets == 0) {
    train_.firstSendUs = sendTimeUs;
    train_.firstReceiveUs = receiveTimeUs;
    train_.lastReceiveUs = receiveTimeUs;
    train_.firstBytes = sizeBytes;
  }
  train_.lastSendUs = std::max(train_.lastSendUs, sendTimeUs);
  train_.firstReceiveUs = std::min(train_.firstReceiveUs, receiveTimeUs);
  train_.lastReceiveUs = std::max(train_.lastReceiveUs, receiveTimeUs);
  train_.lastBytes = sizeBytes;
  train_.bytes += sizeBytes;
  ++train_.packets;
  return result;
}

std::optional<int64_t> PacketTrains::measure(const Train& train) const {
  if (train.packets < kMinPackets) return std::nullopt;
  int64_t sendSpan = train.lastSendUs - train.firstSendUs;
  int64_t receiveSpan = train.lastReceiveUs - train.firstReceiveUs;
  if (sendSpan < kMinSpanUs || receiveSpan < kMinSpanUs) return std::nullopt;
  // The last packet's bytes left after the send span, the first's arrived before the receive span.
  double sendBps = (train.bytes - train.lastBytes) * 8e6 / sendSpan;
  double receiveBps = (train.bytes - train.firstBytes) * 8e6 / receiveSpan;
  double bps = receiveBps < kHeldBack * sendBps ? receiveBps : std::min(sendBps, receiveBps);
  return static_cast<int64_t>(bps);
}

}  // namespace vorn::rtc::bwe
