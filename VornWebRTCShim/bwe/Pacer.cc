#include "Pacer.h"

#include <algorithm>

namespace vorn::rtc::bwe {

void Pacer::beginPicture(int64_t nowUs, int64_t sizeBytes) {
  // What waits before it leaves first, then the picture within what is left of its share.
  int64_t left = std::max<int64_t>(pictureShareUs_ - queueUs(nowUs), pictureShareUs_ / 4);
  pictureBytesLeft_ = sizeBytes;
  pictureBps_ = sizeBytes * 8 * 1e6 / static_cast<double>(std::max<int64_t>(left, 1));
  if (pictureCeilingBps_ > 0)
    pictureBps_ = std::min(pictureBps_, static_cast<double>(pictureCeilingBps_));
  probe_ = false;
}

void Pacer::beginProbe(int64_t sizeBytes, int64_t bps) {
  pictureBytesLeft_ = sizeBytes;
  pictureBps_ = static_cast<double>(std::max<int64_t>(bps, 1));
  probe_ = true;
}

int64_t Pacer::schedule(int64_t nowUs, int64_t sizeBytes) {
  // An idle pacer may send a short burst right away; credit never builds beyond it.
  int64_t start = std::max(nextFreeUs_, nowUs - burstUs_);
  double rate = static_cast<double>(targetBps_) * factor_;
  if (pictureBytesLeft_ > 0) {
    rate = probe_ ? pictureBps_ : std::max(rate, pictureBps_);
    pictureBytesLeft_ -= sizeBytes;
  }
  int64_t duration = static_cast<int64_t>(sizeBytes * 8 * 1e6 / rate);
  nextFreeUs_ = start + duration;
  return std::max(start, nowUs);
}

}  // namespace vorn::rtc::bwe
