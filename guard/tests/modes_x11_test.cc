// gtest before the X headers: their macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "Modes.h"

#include "vorn/x11_display_id.h"

#include <X11/extensions/Xrandr.h>

#include <set>
#include <utility>

namespace vorn::guard {
namespace {

class ModesX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    if (!display) GTEST_SKIP() << "no X display";
    startMode = currentMode();
  }
  void TearDown() override {
    if (!display) return;
    modes.restore(std::nullopt);
    EXPECT_EQ(currentMode(), startMode) << "the desktop must keep its mode";
    XCloseDisplay(display);
  }

  // The main display's current mode as RandR tells it.
  RRMode currentMode() {
    auto all = x11::monitors(display);
    if (all.empty() || all.front().outputs.empty()) return None;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    XRROutputInfo* output = XRRGetOutputInfo(display, res, all.front().outputs.front());
    RRMode mode = None;
    if (output && output->crtc) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, res, output->crtc);
      mode = crtc->mode;
      XRRFreeCrtcInfo(crtc);
    }
    if (output) XRRFreeOutputInfo(output);
    XRRFreeScreenResources(res);
    return mode;
  }

  // Two listed modes other than the current one.
  std::vector<Json> others(const Json& list) {
    std::vector<Json> result;
    for (const auto& mode : list["modes"]) {
      if (mode["id"].get<int64_t>() != int64_t(startMode)) result.push_back(mode);
    }
    return result;
  }

  Display* display = nullptr;
  RRMode startMode = None;
  Modes modes;
};

TEST_F(ModesX11, ListsEachSizeOnceWithTheCurrentSize) {
  Json list = modes.list(0);
  EXPECT_EQ(list["type"], "modes");
  ASSERT_FALSE(list["modes"].empty());
  std::set<std::pair<int, int>> sizes;
  bool currentListed = false;
  for (const auto& mode : list["modes"]) {
    int w = mode["w"], h = mode["h"];
    EXPECT_TRUE(sizes.emplace(w, h).second) << w << "x" << h << " listed twice";
    EXPECT_GE(w, 640);
    EXPECT_GE(h, 480);
    if (mode["id"].get<int64_t>() == int64_t(startMode)) currentListed = true;
  }
  EXPECT_TRUE(currentListed);
  EXPECT_GT(list["w"].get<int>(), 0);
  EXPECT_GT(list["h"].get<int>(), 0);
  // The main display named by its id lists the same.
  EXPECT_EQ(modes.list(x11::monitors(display).front().id), list);
}

TEST_F(ModesX11, SwitchesAndRestoresTheFirstMode) {
  auto choices = others(modes.list(0));
  ASSERT_GE(choices.size(), 2u);
  for (const auto& choice : {choices[0], choices[1]}) {
    Json reply = modes.set(0, choice["id"].get<int64_t>());
    EXPECT_EQ(reply,
              (Json{{"type", "mode"}, {"ok", true}, {"w", choice["w"]}, {"h", choice["h"]}}));
    EXPECT_EQ(int64_t(currentMode()), choice["id"].get<int64_t>());
    Json now = modes.list(0);
    EXPECT_EQ(now["w"], choice["w"]);
    EXPECT_EQ(now["h"], choice["h"]);
  }
  modes.restore(0);
  EXPECT_EQ(currentMode(), startMode);
}

TEST_F(ModesX11, RestoreOfAnotherDisplayKeepsTheSwitch) {
  auto choices = others(modes.list(0));
  ASSERT_FALSE(choices.empty());
  ASSERT_EQ(modes.set(0, choices[0]["id"].get<int64_t>())["ok"], true);
  modes.restore(0xFFFFFFF0u);
  EXPECT_EQ(int64_t(currentMode()), choices[0]["id"].get<int64_t>());
  modes.restore(std::nullopt);
  EXPECT_EQ(currentMode(), startMode);
}

TEST_F(ModesX11, UnknownModesAndDisplaysAreRefused) {
  const Json refused = {{"type", "mode"}, {"ok", false}};
  EXPECT_EQ(modes.set(0, -1), refused);
  EXPECT_EQ(modes.set(0, 0x7FFFFFFF), refused);
  EXPECT_EQ(modes.set(0xFFFFFFF0u, int64_t(startMode)), refused);
  EXPECT_EQ(modes.list(0xFFFFFFF0u),
            (Json{{"type", "modes"}, {"modes", Json::array()}, {"w", 0}, {"h", 0}}));
  EXPECT_EQ(currentMode(), startMode);
}

}  // namespace
}  // namespace vorn::guard
