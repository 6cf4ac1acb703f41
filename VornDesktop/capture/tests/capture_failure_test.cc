// Starting without any X server to talk to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "capture/ScreenCapturer.h"

namespace vorn {
namespace {

// Each test points DISPLAY at a display number with no server behind it, then restores the earlier
// value, or unsets DISPLAY if there was none.
class NoXServer : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* display = std::getenv("DISPLAY")) saved_ = display;
    setenv("DISPLAY", ":4095", 1);  // Nothing listens there.
  }
  void TearDown() override {
    if (saved_) {
      setenv("DISPLAY", saved_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  // Left empty when DISPLAY was unset at SetUp, which lets TearDown tell that apart from a set but
  // empty value.
  std::optional<std::string> saved_;
};

TEST_F(NoXServer, StartAndSwitchFailWithTheUsersMessage) {
  ScreenCapturer capture({}, nullptr, nullptr, nullptr);
  std::promise<CaptureResult<CaptureStarted>> started;
  // The promise turns the callback into a blocking wait, so the test works whichever thread calls
  // it.
  capture.start(std::nullopt, [&](auto result) { started.set_value(std::move(result)); });
  auto result = started.get_future().get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, CaptureError::Kind::noDisplay);
  EXPECT_EQ(result.error().description(),
            "截不了屏（连不上 X 显示 :4095）。到系统设置 → 隐私与安全性 → 屏幕录制里允许 Vorn。");

  std::promise<CaptureResult<bool>> switched;
  capture.switchTo(7, [&](auto r) { switched.set_value(std::move(r)); });
  EXPECT_FALSE(switched.get_future().get().ok());
  // Nothing runs, so nothing to reshape or refresh, and no picture.
  std::promise<void> reshaped;
  // Waiting on the callback shows that reshape still answers when no capture is running.
  capture.reshape(640, 30, [&] { reshaped.set_value(); });
  reshaped.get_future().get();
  EXPECT_EQ(capture.size(), (PixelSize{0, 0}));
  EXPECT_FALSE(capture.latest());
  capture.stop();
}

}  // namespace
}  // namespace vorn
