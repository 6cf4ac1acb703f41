#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "InputDevice.h"
#include "vorn/x11_display_id.h"

namespace vorn::input {

namespace {

// Clients look a remapped key up in the keymap current when they handle its
// event, so a key must be handled before its keycode is remapped again, and
// a remap must have reached clients before its keys: pause after each remap
// and after typing on remapped keys (shorter pauses lost or doubled
// characters of clients on a busy machine).
constexpr auto kRemapPause = std::chrono::milliseconds(20);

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
    // XTest reports a motion even when the pointer stays put; clients would
    // see a drag step that did not happen.
    Window root, child;
    int rootX, rootY, x, y;
    unsigned mask;
    if (XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y,
                      &mask) &&
        rootX == at.x && rootY == at.y) {
      return;
    }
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
    std::optional<unsigned> shift = keycodeOf(XK_Shift_L);
    std::vector<KeyCode> used;
    size_t next = 0;
    while (next < keysyms.size()) {
      // The following keysyms up to the last one a spare keycode can still
      // take; keys the keymap already has (plain or shifted) are typed as
      // they are.
      std::map<KeySym, KeyCode> assigned;
      std::vector<Stroke> strokes;
      size_t end = next;
      for (; end < keysyms.size(); ++end) {
        KeySym keysym = keysyms[end];
        if (auto direct = directStroke(keysym, shift)) {
          strokes.push_back(*direct);
          continue;
        }
        if (auto found = assigned.find(keysym); found != assigned.end()) {
          strokes.push_back({found->second, false});
          continue;
        }
        if (assigned.size() == spares.size()) break;
        KeyCode spare = spares[assigned.size()];
        assigned[keysym] = spare;
        strokes.push_back({spare, false});
      }
      if (end == next) break;  // No spare keycode at all.
      for (auto& [keysym, keycode] : assigned) {
        // Two equal levels: a lone upper-case keysym would read as lower case.
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(display_, keycode, 2, both, 1);
        if (std::find(used.begin(), used.end(), keycode) == used.end()) used.push_back(keycode);
      }
      if (!assigned.empty()) {
        XSync(display_, False);
        std::this_thread::sleep_for(kRemapPause);
      }
      for (const Stroke& stroke : strokes) {
        if (stroke.shifted) XTestFakeKeyEvent(display_, *shift, True, CurrentTime);
        XTestFakeKeyEvent(display_, stroke.keycode, True, CurrentTime);
        XTestFakeKeyEvent(display_, stroke.keycode, False, CurrentTime);
        if (stroke.shifted) XTestFakeKeyEvent(display_, *shift, False, CurrentTime);
      }
      XSync(display_, False);
      // Clients must have looked these keys up before the keymap changes again.
      if (!assigned.empty()) std::this_thread::sleep_for(kRemapPause);
      next = end;
    }
    if (used.empty()) return;
    for (KeyCode keycode : used) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display_, keycode, 2, none, 1);
    }
    XSync(display_, False);
  }

  void flush() override { XSync(display_, False); }

 private:
  struct Stroke {
    KeyCode keycode;
    bool shifted;
  };

  // The key that already types `keysym` on the first group, without a
  // modifier or with Shift alone.
  std::optional<Stroke> directStroke(KeySym keysym, std::optional<unsigned> shift) {
    KeyCode keycode = XKeysymToKeycode(display_, keysym);
    if (keycode == 0) return std::nullopt;
    if (XkbKeycodeToKeysym(display_, keycode, 0, 0) == keysym) return Stroke{keycode, false};
    if (shift && XkbKeycodeToKeysym(display_, keycode, 0, 1) == keysym) {
      return Stroke{keycode, true};
    }
    return std::nullopt;
  }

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
