/*
 * Tests the throttle in CoverReports: each case feeds a sequence of local input kinds at given
 * offsets into report and expects "pointer", "touched" or nothing. Pointer motion is reported
 * again only after more than 2 s, presses and modifier presses again after at least 1 s, and
 * releases, scrolls and lock-key presses never. The pointer and touch throttles run apart.
 */
#include "CoverReports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::guard {
namespace {

using namespace std::chrono_literals;

struct Step {
  LocalInput input;
  std::chrono::milliseconds at;  // since the first step
  // The expected report text, compared with what report returns.
  const char* expected;          // nullptr: no report
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

class CoverReportsTest : public testing::TestWithParam<Case> {};

TEST_P(CoverReportsTest, ReportsAndThrottles) {
  CoverReports reports;
  // An arbitrary start: the first report must not depend on it.
  auto start = CoverReports::Clock::time_point() + 1000h;
  // Every step's time is measured from the same start, not from the previous step.
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    auto report = reports.report(step.input, start + step.at);
    if (step.expected) {
      ASSERT_TRUE(report) << "step " << i;
      EXPECT_EQ(*report, step.expected) << "step " << i;
    } else {
      EXPECT_FALSE(report) << "step " << i << " reported " << report.value_or("");
    }
  }
}

using L = LocalInput;

// Boundaries traced: motion at 2000 ms is still silent and 2001 ms reports, after which 4001 ms is
// again exactly 2000 ms later and silent; a press exactly 1000 ms after the last touch reports. In
// the last case motion at 2 ms stays silent although a press came between.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoverReportsTest,
    testing::Values(
        Case{"burst_of_moves_reports_once",
             {{L::motion, 0ms, "pointer"},
              {L::motion, 10ms, nullptr},
              {L::motion, 1999ms, nullptr}}},
        Case{"pointer_again_only_after_more_than_2s",
             {{L::motion, 0ms, "pointer"},
              {L::motion, 2000ms, nullptr},
              {L::motion, 2001ms, "pointer"},
              {L::motion, 4001ms, nullptr}}},
        Case{"held_key_touches_once_a_second",
             {{L::press, 0ms, "touched"},
              {L::press, 500ms, nullptr},
              {L::press, 999ms, nullptr},
              {L::press, 1000ms, "touched"},
              {L::press, 1500ms, nullptr}}},
        Case{"modifier_press_touches_release_does_not",
             {{L::modifierPress, 0ms, "touched"}, {L::release, 1500ms, nullptr}}},
        Case{"releases_scrolls_and_lock_keys_report_nothing",
             {{L::release, 0ms, nullptr},
              {L::scroll, 0ms, nullptr},
              {L::lockKeyPress, 0ms, nullptr},
              {L::press, 10ms, "touched"}}},
        Case{"pointer_and_touch_throttle_apart",
             {{L::motion, 0ms, "pointer"}, {L::press, 1ms, "touched"}, {L::motion, 2ms, nullptr}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::guard
