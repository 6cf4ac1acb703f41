// The throughput the receiver saw: received bytes over a sliding window of
// receive times.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace vorn::rtc::bwe {

class Throughput {
 public:
  void onPacket(int64_t receiveTimeUs, int64_t sizeBytes);
  // Nothing until the window holds enough time to say.
  std::optional<int64_t> bitrateBps() const;

 private:
  static constexpr int64_t kWindowUs = 500'000;
  static constexpr int64_t kMinimumSpanUs = 150'000;
  std::deque<std::pair<int64_t, int64_t>> packets_;  // (receive time, bytes)
  int64_t bytes_ = 0;
  int64_t newestUs_ = 0;
};

}  // namespace vorn::rtc::bwe
