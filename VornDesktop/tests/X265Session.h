// A software HEVC session (x265) standing in for the hardware in tests only.
// Hands out length-prefixed NAL units with the parameter sets apart, as the
// hardware path does, and records what the encoder asked of it.
#pragma once

#include "vorn/rtc/HardwareHevc.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn::testing {

struct X265Record {
  std::mutex mutex;
  int sessionsMade = 0;
  std::vector<rtc::HevcSessionSpec> specs;
  std::vector<std::vector<int64_t>> rates;  // {average bps, peak bytes per second, frame rate}
  std::vector<bool> forced;                 // Per submitted frame.
  std::atomic<int> failNextSubmissions{0};  // Submissions that report an error.
  std::atomic<bool> refuseSessions{false};
};

// A session maker backed by x265 that records into `record`.
rtc::HevcSessionMaker x265Maker(std::shared_ptr<X265Record> record);

}  // namespace vorn::testing
