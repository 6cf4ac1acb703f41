// The injector's own rules, against a device that only records calls.
// gtest first: Xlib defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <thread>

#include "InputInjector.h"

namespace vorn::input {
namespace {

using namespace std::chrono_literals;

// Records each device call as a short string. A keycode is a keysym's low byte, so XK_a becomes
// 97, and taps need no modifiers. type marks the keymap as held, and restoreKeymap logs only when
// something was held.
class FakeDevice final : public InputDevice {
 public:
  explicit FakeDevice(std::vector<std::string>* calls) : calls_(calls) {}
  PixelRect displayBounds(uint32_t) override { return {0, 0, 100, 100}; }
  void movePointer(Pixel at) override {
    calls_->push_back("move " + std::to_string(at.x) + "," + std::to_string(at.y));
  }
  void button(unsigned xButton, bool press) override {
    calls_->push_back((press ? "+b" : "-b") + std::to_string(xButton));
  }
  std::optional<unsigned> keycodeOf(KeySym keysym) override {
    return static_cast<unsigned>(keysym & 0xff);
  }
  std::optional<Tap> tapOf(KeySym keysym, unsigned) override {
    return Tap{static_cast<unsigned>(keysym & 0xff), {}};
  }
  void key(unsigned keycode, bool press) override {
    calls_->push_back((press ? "+k" : "-k") + std::to_string(keycode));
  }
  void suppressRepeat(unsigned, bool) override {}
  void type(const std::vector<KeySym>& keysyms) override {
    calls_->push_back("type " + std::to_string(keysyms.size()));
    holds_ = true;
  }
  bool holdsKeymap() const override { return holds_; }
  void restoreKeymap() override {
    if (holds_) calls_->push_back("restore");
    holds_ = false;
  }
  void flush() override {}

 private:
  std::vector<std::string>* calls_;
  bool holds_ = false;
};

// The factory fails twice before it hands out a device. The test expects about a second between
// connection attempts, so the move in between makes no attempt, and two failures yield a single
// error report. Messages that arrive while unconnected are dropped, not queued: only the last
// key's press and release of 97 reach the device.
TEST(InputInjector, ReportsTheMissingDisplayOnceAndWorksOnceItIsThere) {
  std::vector<std::string> calls;
  std::vector<Json> reports;
  int attempts = 0;
  InputInjector injector(
      [&]() -> std::unique_ptr<InputDevice> {
        if (++attempts < 3) return nullptr;
        return std::make_unique<FakeDevice>(&calls);
      },
      [&](const Json& report) { reports.push_back(report); });

  EXPECT_FALSE(injector.trusted());                              // Attempt 1.
  injector.handle("move", {{"t", "move"}, {"x", 0}, {"y", 0}});  // Too soon to retry.
  std::this_thread::sleep_for(1100ms);
  injector.handle("key", {{"t", "key"}, {"k", "a"}});  // Attempt 2 fails.
  std::this_thread::sleep_for(1100ms);
  injector.handle("key", {{"t", "key"}, {"k", "a"}});  // Attempt 3 connects.

  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["type"], "error");
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(calls, (std::vector<std::string>{"+k97", "-k97"}));
}

// Typing text holds the keymap and schedules a wake time. wake before that time changes nothing;
// at or after it, wake restores the keymap and clears the schedule.
TEST(InputInjector, GivesTheKeymapBackAfterTheLastText) {
  std::vector<std::string> calls;
  InputInjector injector([&] { return std::make_unique<FakeDevice>(&calls); }, [](const Json&) {});
  EXPECT_FALSE(injector.wakeAt());
  // Both characters go out in one type call.
  injector.handle("text", {{"t", "text"}, {"s", "日本"}});
  ASSERT_TRUE(injector.wakeAt());
  injector.wake();  // Not due yet.
  EXPECT_EQ(calls, (std::vector<std::string>{"type 2"}));

  std::this_thread::sleep_until(*injector.wakeAt());
  injector.wake();
  EXPECT_EQ(calls, (std::vector<std::string>{"type 2", "restore"}));
  EXPECT_FALSE(injector.wakeAt());
}

}  // namespace
}  // namespace vorn::input
