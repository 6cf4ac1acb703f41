/*
 * Checks Arguments::parse against a table. The flag is case-sensitive. --selftest takes the next
 * argument verbatim, even --disclaim, or h265 when it comes last. The first --selftest wins, and
 * --disclaim anywhere sets disclaim.
 */
#include "Arguments.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(Arguments, SelfTestAndDisclaimRules) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> selfTest;
    bool disclaim;
  } cases[] = {
      {{}, std::nullopt, false},
      {{"--selftest", "h264"}, "h264", false},
      {{"--selftest", "session"}, "session", false},
      {{"--selftest"}, "h265", false},
      {{"x", "--disclaim", "--selftest"}, "h265", true},
      {{"--selftest", "--disclaim"}, "--disclaim", true},
      {{"--SELFTEST", "h264"}, std::nullopt, false},
      {{"--disclaim"}, std::nullopt, true},
      {{"--selftest", "vp8", "--selftest", "h264"}, "vp8", false},
  };
  for (const auto& c : cases) {
    Arguments parsed = Arguments::parse(c.args);
    EXPECT_EQ(parsed.selfTest, c.selfTest);
    EXPECT_EQ(parsed.disclaim, c.disclaim);
  }
}

}  // namespace
}  // namespace vorn
