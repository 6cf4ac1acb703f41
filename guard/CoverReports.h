// Turns local input caught by the privacy cover into the throttled "pointer"
// and "touched" reports. Pure: the caller passes the time, from a monotonic
// clock, so that setting the system clock back cannot silence the reports.
#pragma once

#include "LocalInput.h"

#include <chrono>
#include <optional>
#include <string>

namespace vorn::guard {

class CoverReports {
 public:
  using Clock = std::chrono::steady_clock;

  // The "type" of the message to write for this input now, or nothing.
  std::optional<std::string> report(LocalInput input, Clock::time_point now);

 private:
  std::optional<Clock::time_point> lastPointer_;
  std::optional<Clock::time_point> lastTouch_;
};

}  // namespace vorn::guard
