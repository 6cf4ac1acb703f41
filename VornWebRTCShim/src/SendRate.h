// Bytes sent over the last second, as a rate.
#pragma once

#include <cstdint>
#include <deque>

namespace vorn::rtc {

// Keeps the samples (time in microseconds, bytes) of the last second with their running sum; a
// sample at or before now minus one second drops out. For example, 125000 bytes in the window
// gives 1000000 bps.
class SendRate {
 public:
  void add(int64_t nowUs, int64_t bytes) {
    samples_.emplace_back(nowUs, bytes);
    bytes_ += bytes;
    trim(nowUs);
  }
  int64_t bps(int64_t nowUs) {
    trim(nowUs);
    return bytes_ * 8 * 1'000'000 / kWindowUs;
  }

 private:
  static constexpr int64_t kWindowUs = 1'000'000;
  void trim(int64_t nowUs) {
    while (!samples_.empty() && samples_.front().first <= nowUs - kWindowUs) {
      bytes_ -= samples_.front().second;
      samples_.pop_front();
    }
  }
  std::deque<std::pair<int64_t, int64_t>> samples_;
  int64_t bytes_ = 0;
};

}  // namespace vorn::rtc
