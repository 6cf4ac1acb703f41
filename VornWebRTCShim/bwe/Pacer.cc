#include "Pacer.h"

#include <algorithm>

namespace vorn::rtc::bwe {

int64_t Pacer::schedule(int64_t nowUs, int64_t sizeBytes) {
  // An idle pacer may send a short burst right away; credit never builds beyond it.
  int64_t start = std::max(nextFreeUs_, nowUs - burstUs_);
  double rate = static_cast<double>(targetBps_) * factor_;
  int64_t duration = static_cast<int64_t>(sizeBytes * 8 * 1e6 / rate);
  nextFreeUs_ = start + duration;
  return std::max(start, nowUs);
}

}  // namespace vorn::rtc::bwe
