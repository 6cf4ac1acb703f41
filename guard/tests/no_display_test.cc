// Without a reachable X server every service answers as having no display.
#include <gtest/gtest.h>

#include "Modes.h"
#include "Pasteboard.h"
#include "RecordingEmit.h"
#include "Windows.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace vorn::guard {
namespace {

class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* d = getenv("DISPLAY")) saved = d;
    setenv("DISPLAY", ":4711", 1);  // Nothing listens there.
  }
  void TearDown() override {
    if (saved) {
      setenv("DISPLAY", saved->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  std::optional<std::string> saved;
};

TEST_F(NoDisplay, WindowsReportNoUsableDisplay) {
  Windows windows;
  EXPECT_EQ(windows.moveIn({0, 0, 800, 600}, {{0, 0, 100, 100}}), -1);
  EXPECT_EQ(windows.back(), 0);
}

TEST_F(NoDisplay, ModesAreEmptyAndRefused) {
  Modes modes;
  EXPECT_EQ(modes.list(0), (Json{{"type", "modes"}, {"modes", Json::array()}, {"w", 0}, {"h", 0}}));
  EXPECT_EQ(modes.set(0, 1), (Json{{"type", "mode"}, {"ok", false}}));
  modes.restore(std::nullopt);
}

TEST_F(NoDisplay, PasteboardStaysSilent) {
  Pasteboard pasteboard;
  pasteboard.watch(true);
  pasteboard.paste();
  testing::serveMainFor(std::chrono::milliseconds(600));
  EXPECT_TRUE(testing::takeEmitted().empty());
}

}  // namespace
}  // namespace vorn::guard
