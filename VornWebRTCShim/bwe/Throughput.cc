/*
 * Keeps the received packets whose receive time lies within kWindowUs of the newest one; onPacket
 * adds and evicts them, and bitrateBps divides their bytes by the span they cover.
 */
#include "Throughput.h"

#include <algorithm>

namespace vorn::rtc::bwe {

void Throughput::onPacket(int64_t receiveTimeUs, int64_t sizeBytes) {
  newestUs_ = std::max(newestUs_, receiveTimeUs);
  packets_.emplace_back(receiveTimeUs, sizeBytes);
  bytes_ += sizeBytes;
  while (!packets_.empty() && packets_.front().first < newestUs_ - kWindowUs) {
    bytes_ -= packets_.front().second;
    packets_.pop_front();
  }
}

std::optional<int64_t> Throughput::bitrateBps() const {
  if (packets_.size() < 2) return std::nullopt;
  int64_t span = newestUs_ - packets_.front().first;
  if (span < kMinimumSpanUs) return std::nullopt;
  // A span shorter than half the window counts as half: 30,000 bytes over 150 ms gives 960,000
  // bps.
  return bytes_ * 8 * 1'000'000 / std::max<int64_t>(span, kWindowUs / 2);
}

}  // namespace vorn::rtc::bwe
