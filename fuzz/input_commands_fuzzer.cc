// desktop-input's command lines as main() reads them, through the injector
// into an input device that records nothing.
#include "InputInjector.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace vorn;
using namespace vorn::input;

namespace {

// An input device that acts on nothing and only checks what the injector asks for. It traps on a
// button outside 1 to 9 or a keycode outside 8 to 255.
class NullDevice final : public InputDevice {
 public:
  PixelRect displayBounds(uint32_t id) override {
    // Display 2 is 1280x1024 placed right of a 1920x1080 display at the origin; every other id
    // gets the latter.
    return id == 2 ? PixelRect{1920, 0, 1280, 1024} : PixelRect{0, 0, 1920, 1080};
  }
  void movePointer(Pixel) override {}
  void button(unsigned xButton, bool) override {
    if (xButton < 1 || xButton > 9) __builtin_trap();
  }
  std::optional<unsigned> keycodeOf(KeySym keysym) override {
    if (keysym == NoSymbol) return std::nullopt;
    // Maps any keysym into keycodes 8 to 247 (8 plus a remainder below 240), inside what key()
    // accepts; e.g. keysym 250 gives 8 + 10 = 18.
    return 8 + static_cast<unsigned>(keysym % 240);
  }
  std::optional<Tap> tapOf(KeySym keysym, unsigned alsoDown) override {
    auto keycode = keycodeOf(keysym);
    if (!keycode) return std::nullopt;
    Tap tap{*keycode, {}};
    // With Shift among the held modifiers, keycode 50 is added as a level key.
    if (alsoDown & ShiftMask) tap.levelKeys.push_back(50);
    return tap;
  }
  void key(unsigned keycode, bool) override {
    if (keycode < 8 || keycode > 255) __builtin_trap();
  }
  void suppressRepeat(unsigned, bool) override {}
  // type() marks the keymap as held until restoreKeymap() clears it.
  void type(const std::vector<KeySym>&) override { holds_ = true; }
  bool holdsKeymap() const override { return holds_; }
  void restoreKeymap() override { holds_ = false; }
  void flush() override {}

 private:
  bool holds_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputInjector injector([] { return std::make_unique<NullDevice>(); },
                         [](const Json& report) { (void)report.dump(); });
  std::string_view input(reinterpret_cast<const char*>(data), size);
  int lines = 0;
  // At most 64 lines are read; lines that are not JSON objects or lack a string "t" are skipped.
  while (!input.empty() && ++lines <= 64) {
    const size_t end = input.find('\n');
    if (auto message = JsonLine::parseObject(input.substr(0, end))) {
      if (auto kind = JsonLine::string(*message, "t")) injector.handle(*kind, *message);
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  // After the lines, wake() and releaseAll() run on whatever state the commands left.
  injector.wake();
  injector.releaseAll();
  return 0;
}
