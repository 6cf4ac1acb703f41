// Spreads packets over time so that a burst (a key frame) does not hit the
// link at once: packets leave at up to `factor` × the target rate, with a
// small burst allowance; the pacer says when each packet may go. A picture
// never waits behind a low target longer than its share of time: its
// packets leave fast enough to be gone within that share. A probe (a picture
// padded to measure the path) leaves at the rate it probes for instead: sent
// at the link's full speed it would measure nothing more, and through a
// bottleneck that stayed it would only fill the queue there.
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
  // A picture too large for its share at this rate takes longer instead
  // (unless the target's factor is faster): a receiver takes a burst of a
  // few hundred kilobytes at line rate only into its socket buffer, and
  // loses what does not fit while it is busy elsewhere. 0: no ceiling.
  void setPictureCeilingBps(int64_t bps) { pictureCeilingBps_ = bps; }
  // A picture of this many bytes is about to be scheduled, packet by packet.
  void beginPicture(int64_t nowUs, int64_t sizeBytes);
  // A probe of this many bytes, to leave at `bps`, is about to be scheduled.
  void beginProbe(int64_t sizeBytes, int64_t bps);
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
  int64_t pictureCeilingBps_ = 0;
  // The current picture's bytes not yet scheduled, and the rate they need.
  int64_t pictureBytesLeft_ = 0;
  double pictureBps_ = 0;
  bool probe_ = false;
};

}  // namespace vorn::rtc::bwe
