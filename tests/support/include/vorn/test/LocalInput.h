// Local hardware input on the test desktop.
//
// Events go through the feeder of scripts/test-desktop to the Xorg "inputtest"
// devices "vorn-keyboard", "vorn-pointer" (relative) and "vorn-tablet"
// (absolute), so X clients see them as coming from real devices, not from XTest.
//
// Guarantees:
// - Each call returns only after the X server has processed its events; it
//   returns false when the feeder refused the command or cannot be reached.
// - On destruction every key and button still held through the feeder (by
//   any LocalInput) is let go, so a test leaves no key held.
// - Not thread-safe: use one object per thread.
#pragma once

#include <string>
#include <string_view>

namespace vorn::test {

class LocalInput {
 public:
  // Connects to the feeder socket of the given desktop state.
  explicit LocalInput(const std::string& feederSocket);
  LocalInput(const LocalInput&) = delete;
  LocalInput& operator=(const LocalInput&) = delete;
  LocalInput(LocalInput&& other) noexcept;
  LocalInput& operator=(LocalInput&& other) noexcept;
  ~LocalInput();

  bool connected() const { return fd_ >= 0; }

  // X keycodes (8..255), e.g. 38 is "a" with the default evdev keymap.
  bool keyDown(int keycode);
  bool keyUp(int keycode);
  bool tapKey(int keycode);
  // Buttons: 1 left, 2 middle, 3 right, 4-7 the wheel.
  bool buttonDown(int button);
  bool buttonUp(int button);
  bool click(int button);
  // Relative motion of the pointer device.
  bool moveBy(double dx, double dy);
  // Absolute motion to a pixel of the whole screen (root window), using the
  // screen size of the display in $DISPLAY at the time of the call.
  bool moveTo(int x, int y);
  // Types printable ASCII with the server's current keymap (Shift as needed).
  bool typeText(std::string_view text);
  bool releaseAll();
  bool sync();

  // Sends one raw feeder command line (without newline); returns its reply,
  // e.g. "ok" or "error bad command", or "" when the feeder is unreachable.
  std::string command(std::string_view line);

 private:
  bool ok(std::string_view line) { return command(line) == "ok"; }
  int fd_ = -1;
  std::string pending_;
};

}  // namespace vorn::test
