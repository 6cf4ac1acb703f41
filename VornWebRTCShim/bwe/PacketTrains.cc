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
  if (!train_.empty() && sendTimeUs - train_.back().sendUs > kTrainGapUs) {
    result = measure();
    train_.clear();
  }
  train_.push_back({sendTimeUs, receiveTimeUs, sizeBytes});
  return result;
}

std::optional<int64_t> PacketTrains::measure() const {
  if (static_cast<int>(train_.size()) < 2 * kMinPackets) return std::nullopt;
  int64_t total = 0;
  for (const auto& p : train_) total += p.bytes;
  if (total < minimumBytes_) return std::nullopt;
  // The second half, after whatever burst a shaper let through.
  size_t from = train_.size() / 2;
  int64_t firstSend = train_[from].sendUs, lastSend = firstSend;
  int64_t firstReceive = train_[from].receiveUs, lastReceive = firstReceive;
  int64_t bytes = 0;
  for (size_t i = from; i < train_.size(); ++i) {
    lastSend = std::max(lastSend, train_[i].sendUs);
    firstReceive = std::min(firstReceive, train_[i].receiveUs);
    lastReceive = std::max(lastReceive, train_[i].receiveUs);
    bytes += train_[i].bytes;
  }
  int64_t sendSpan = lastSend - firstSend;
  int64_t receiveSpan = lastReceive - firstReceive;
  if (sendSpan < kMinSpanUs || receiveSpan < kMinSpanUs) return std::nullopt;
  // The last packet's bytes left after the send span, the first's arrived before the receive span.
  double sendBps = (bytes - train_.back().bytes) * 8e6 / sendSpan;
  double receiveBps = (bytes - train_[from].bytes) * 8e6 / receiveSpan;
  double bps = receiveBps < kHeldBack * sendBps ? receiveBps : std::min(sendBps, receiveBps);
  return static_cast<int64_t>(bps);
}

}  // namespace vorn::rtc::bwe
