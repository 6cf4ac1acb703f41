#include "KeyFrameThrottle.h"

#include <algorithm>

namespace vorn::rtc {

void KeyFrameThrottle::request(int64_t nowNs) {
  if (!requestedNs_) requestedNs_ = nowNs;
}

void KeyFrameThrottle::keyFrameStarted(int64_t nowNs) {
  if (requestedNs_ && *requestedNs_ <= nowNs) requestedNs_.reset();
  lastKeyNs_ = nowNs;
}

void KeyFrameThrottle::setRoundTrip(int64_t rttNs) { rttNs_ = std::max<int64_t>(rttNs, 0); }

int64_t KeyFrameThrottle::intervalNs() const {
  return std::clamp(kRoundTrips * rttNs_, kMinIntervalNs, kMaxIntervalNs);
}

std::optional<int64_t> KeyFrameThrottle::dueAt() const {
  if (!requestedNs_) return std::nullopt;
  if (!lastKeyNs_) return *requestedNs_;
  return std::max(*requestedNs_, *lastKeyNs_ + intervalNs());
}

}  // namespace vorn::rtc
