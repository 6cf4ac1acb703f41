/*
 * Throttles local-input reports by kind: motion gives "pointer" at most once per two seconds, and
 * ordinary and modifier presses share one "touched" timer of one second.
 */
#include "CoverReports.h"

namespace vorn::guard {

using namespace std::chrono_literals;

std::optional<std::string> CoverReports::report(LocalInput input, Clock::time_point now) {
  switch (input) {
    case LocalInput::motion:
      // Equal times still throttle here, so motion exactly 2 s after the last report is dropped,
      // while a press exactly 1 s later reports.
      if (lastPointer_ && now - *lastPointer_ <= 2s) return std::nullopt;
      lastPointer_ = now;
      return "pointer";
    case LocalInput::press:
    case LocalInput::modifierPress:
      if (lastTouch_ && now - *lastTouch_ < 1s) return std::nullopt;
      lastTouch_ = now;
      return "touched";
    case LocalInput::lockKeyPress:
    case LocalInput::release:
    case LocalInput::scroll:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vorn::guard
