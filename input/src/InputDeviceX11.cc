#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <map>
#include <thread>

#include "InputDevice.h"
#include "vorn/x11_display_id.h"

namespace vorn::input {

namespace {

// Clients look remapped keys up in the keymap current when they handle the
// event; without a pause after each keymap change they decode against the
// wrong one and characters are lost or doubled (2-20 ms was always enough).
constexpr auto kRemapPause = std::chrono::milliseconds(10);

// A failed request (a keysym the server refuses, a vanished keycode) must not
// end the process, which Xlib's default handler would do.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

class X11InputDevice final : public InputDevice {
 public:
  explicit X11InputDevice(Display* display) : display_(display) {}
  ~X11InputDevice() override {
    for (auto& [keycode, wasOn] : repeatBefore_) setRepeat(keycode, wasOn);
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  PixelRect displayBounds(uint32_t id) override {
    if (auto monitor = x11::monitorOrMain(display_, id)) {
      if (monitor->width >= 1 && monitor->height >= 1) {
        return {monitor->x, monitor->y, monitor->width, monitor->height};
      }
    }
    int screen = DefaultScreen(display_);
    return {0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  }

  void movePointer(Pixel at) override {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), at.x, at.y, CurrentTime);
  }

  void button(unsigned xButton, bool press) override {
    XTestFakeButtonEvent(display_, xButton, press ? True : False, CurrentTime);
  }

  std::optional<unsigned> keycodeOf(KeySym keysym) override {
    KeyCode keycode = XKeysymToKeycode(display_, keysym);
    if (keycode == 0) return std::nullopt;
    return keycode;
  }

  void key(unsigned keycode, bool press) override {
    XTestFakeKeyEvent(display_, keycode, press ? True : False, CurrentTime);
  }

  void suppressRepeat(unsigned keycode, bool suppress) override {
    if (suppress) {
      if (repeatBefore_.contains(keycode)) return;
      XKeyboardState state;
      XGetKeyboardControl(display_, &state);
      bool on = state.global_auto_repeat == AutoRepeatModeOn &&
                ((state.auto_repeats[keycode / 8] >> (keycode % 8)) & 1);
      repeatBefore_[keycode] = on;
      if (on) setRepeat(keycode, false);
    } else if (auto found = repeatBefore_.find(keycode); found != repeatBefore_.end()) {
      if (found->second) setRepeat(keycode, true);
      repeatBefore_.erase(found);
    }
  }

  void type(const std::vector<KeySym>& keysyms) override {
    std::vector<KeyCode> spares = spareKeycodes();
    size_t next = 0;
    std::vector<KeyCode> used;
    while (next < keysyms.size()) {
      // Give as many of the following keysyms as there are spare keycodes a
      // keycode of their own; keys the keymap already has are typed directly.
      std::map<KeySym, KeyCode> assigned;
      std::vector<KeyCode> codes;
      size_t end = next;
      for (; end < keysyms.size(); ++end) {
        KeySym keysym = keysyms[end];
        if (isDirect(keysym)) {
          if (auto keycode = keycodeOf(keysym))
            codes.push_back(*keycode);
          else
            codes.push_back(0);
          continue;
        }
        if (auto found = assigned.find(keysym); found != assigned.end()) {
          codes.push_back(found->second);
          continue;
        }
        if (assigned.size() == spares.size()) break;
        KeyCode spare = spares[assigned.size()];
        assigned[keysym] = spare;
        codes.push_back(spare);
      }
      if (end == next) return;  // No spare keycode at all.
      if (!assigned.empty()) {
        for (auto& [keysym, keycode] : assigned) {
          KeySym one = keysym;
          XChangeKeyboardMapping(display_, keycode, 1, &one, 1);
          if (std::find(used.begin(), used.end(), keycode) == used.end()) used.push_back(keycode);
        }
        XSync(display_, False);
        std::this_thread::sleep_for(kRemapPause);
      }
      for (KeyCode keycode : codes) {
        if (keycode == 0) continue;
        XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
        XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
      }
      XSync(display_, False);
      if (!assigned.empty()) std::this_thread::sleep_for(kRemapPause);
      next = end;
    }
    for (KeyCode keycode : used) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display_, keycode, 1, &none, 1);
    }
    XSync(display_, False);
  }

  void flush() override { XSync(display_, False); }

 private:
  // Keys typed with the keycode the keymap has for them, not a spare one.
  static bool isDirect(KeySym keysym) { return keysym == XK_Return || keysym == XK_Tab; }

  // Keycodes without any keysym and outside the modifier map.
  std::vector<KeyCode> spareKeycodes() {
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
    int count = maxKeycode - minKeycode + 1;
    int perKeycode = 0;
    KeySym* map = XGetKeyboardMapping(display_, minKeycode, count, &perKeycode);
    XModifierKeymap* modifiers = XGetModifierMapping(display_);
    std::vector<KeyCode> spares;
    for (int i = 0; map && i < count; ++i) {
      KeyCode keycode = static_cast<KeyCode>(minKeycode + i);
      bool empty = true;
      for (int k = 0; k < perKeycode; ++k) empty = empty && map[i * perKeycode + k] == NoSymbol;
      for (int m = 0; modifiers && empty && m < 8 * modifiers->max_keypermod; ++m) {
        empty = modifiers->modifiermap[m] != keycode;
      }
      if (empty) spares.push_back(keycode);
    }
    if (map) XFree(map);
    if (modifiers) XFreeModifiermap(modifiers);
    // The highest keycodes are the least likely to be on a real keyboard.
    std::reverse(spares.begin(), spares.end());
    return spares;
  }

  void setRepeat(unsigned keycode, bool on) {
    XKeyboardControl control{};
    control.key = static_cast<int>(keycode);
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &control);
  }

  Display* display_;
  std::map<unsigned, bool> repeatBefore_;  // Keycode -> whether it repeated.
};

}  // namespace

std::unique_ptr<InputDevice> openX11InputDevice() {
  XSetErrorHandler(ignoreXError);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  int eventBase, errorBase, major, minor;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_unique<X11InputDevice>(display);
}

}  // namespace vorn::input
