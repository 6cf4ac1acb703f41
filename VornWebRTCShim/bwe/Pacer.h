// Spreads packets over time so that a burst (a key frame) does not hit the
// link at once: packets leave at up to `factor` × the target rate, with a
// small burst allowance; the pacer says when each packet may go. A picture
// never waits behind a low target longer than its share of time: its
// packets leave fast enough to be gone within that share.
#pragma once

#include <cstdint>

namespace vorn::rtc::bwe {

class Pacer {
 public:
  explicit Pacer(double factor = 2.5, int64_t burstUs = 5'000)
      : factor_(factor), burstUs_(burstUs) {}

  void setTargetBps(int64_t bps) { targetBps_ = bps > 0 ? bps : 1; }
  // The longest a picture's packets are spread over.
  void setPictureShareUs(int64_t us) { pictureShareUs_ = us; }
  // A picture of this many bytes is about to be scheduled, packet by packet.
  void beginPicture(int64_t nowUs, int64_t sizeBytes);
  // The time at which a packet of this size, handed over at nowUs, may be sent.
  int64_t schedule(int64_t nowUs, int64_t sizeBytes);
  // How long packets handed over at nowUs wait in the pacer.
  int64_t queueUs(int64_t nowUs) const { return nextFreeUs_ > nowUs ? nextFreeUs_ - nowUs : 0; }

 private:
  double factor_;
  int64_t burstUs_;
  int64_t targetBps_ = 1'000'000;
  int64_t nextFreeUs_ = 0;
  int64_t pictureShareUs_ = 33'000;
  // The current picture's bytes not yet scheduled, and the rate they need.
  int64_t pictureBytesLeft_ = 0;
  double pictureBps_ = 0;
};

}  // namespace vorn::rtc::bwe
