// When the receiver's requests for a key frame (PLI/FIR) are answered.
//
// A key frame is several times the size of the pictures around it; behind a
// narrow link it takes a while to get through, and packets lost on the way
// bring the next request. Answering every request at once turns that into a
// loop of ever new key frames that freezes the picture. So forced key frames
// come at most once per interval (a second, or a few round trips when they
// are longer, within a ceiling): a request inside the interval is owed and
// answered at its end, never dropped, and the requests of one interval make
// one key frame. Any key frame that goes out after a request (the encoder
// starts a new size with one) answers it as well.
//
// Pure: the caller gives the time; no threads.
#pragma once

#include <cstdint>
#include <optional>

namespace vorn::rtc {

class KeyFrameThrottle {
 public:
  static constexpr int64_t kMinIntervalNs = 1'000'000'000;
  static constexpr int64_t kMaxIntervalNs = 3'000'000'000;
  static constexpr int kRoundTrips = 3;

  // The receiver asked for a key frame at nowNs.
  void request(int64_t nowNs);
  // A key frame was started at nowNs: requests made until then are answered,
  // and the next forced one waits an interval from here.
  void keyFrameStarted(int64_t nowNs);
  // The latest round trip to the receiver.
  void setRoundTrip(int64_t rttNs);

  // Whether a requested key frame is still owed.
  bool owed() const { return requestedNs_.has_value(); }
  // When the owed key frame may be forced; none when nothing is owed.
  std::optional<int64_t> dueAt() const;
  bool due(int64_t nowNs) const {
    auto at = dueAt();
    return at && nowNs >= *at;
  }
  int64_t intervalNs() const;

 private:
  std::optional<int64_t> requestedNs_;  // The first request not yet answered.
  std::optional<int64_t> lastKeyNs_;
  int64_t rttNs_ = 0;
};

}  // namespace vorn::rtc
