#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "InputDevice.h"
#include "LiveKeymap.h"
#include "Text.h"
#include "vorn/x11_display_id.h"
#include "vorn/x11_errors.h"

namespace vorn::input {

namespace {

// Clients look a remapped key up in the keymap current when they handle its
// event, so a key must be handled before its keycode is remapped again, and
// a remap must have reached clients before its keys: pause after each remap
// and after typing on remapped keys (shorter pauses lost or doubled
// characters of clients on a busy machine).
constexpr auto kRemapPause = std::chrono::milliseconds(20);

// The modifier keys down while text is typed: each keysym gets exactly the
// level modifiers it needs (Shift, AltGr; nothing else), and restore() puts
// back the keys that were down before, in their order.
class ModifierKeys {
 public:
  ModifierKeys(Display* display, const LiveKeymap& keymap)
      : display_(display), keymap_(keymap), before_(keymap.downKeys()), down_(before_) {}

  // The level modifiers in effect now.
  unsigned levelNow() const {
    unsigned mods = 0;
    for (auto& [keycode, bit] : down_) mods |= bit;
    return mods & keymap_.levelMods();
  }

  // Lets go of every modifier key outside `mods` and presses what is missing.
  void set(unsigned mods) {
    for (auto key = down_.begin(); key != down_.end();) {
      if (key->second & mods) {
        ++key;
        continue;
      }
      XTestFakeKeyEvent(display_, key->first, False, CurrentTime);
      key = down_.erase(key);
    }
    for (unsigned bit = 1; bit < 0x100; bit <<= 1) {
      if (!(mods & bit) || covered(bit)) continue;
      KeyCode keycode = keymap_.keyFor(bit);
      if (keycode == 0) continue;
      XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
      down_.emplace_back(keycode, bit);
    }
  }

  void restore() {
    for (auto key = down_.rbegin(); key != down_.rend(); ++key) {
      if (std::find(before_.begin(), before_.end(), *key) == before_.end()) {
        XTestFakeKeyEvent(display_, key->first, False, CurrentTime);
      }
    }
    for (const auto& key : before_) {
      if (std::find(down_.begin(), down_.end(), key) == down_.end()) {
        XTestFakeKeyEvent(display_, key.first, True, CurrentTime);
      }
    }
    down_ = before_;
  }

 private:
  bool covered(unsigned bit) const {
    return std::any_of(down_.begin(), down_.end(),
                       [&](const auto& key) { return key.second == bit; });
  }

  Display* display_;
  const LiveKeymap& keymap_;
  const std::vector<std::pair<KeyCode, unsigned>> before_;
  std::vector<std::pair<KeyCode, unsigned>> down_;
};

class X11InputDevice final : public InputDevice {
 public:
  explicit X11InputDevice(Display* display) : display_(display) {}
  ~X11InputDevice() override {
    restoreKeymap();
    for (auto& [keycode, wasOn] : repeatBefore_) setRepeat(keycode, wasOn);
    XSync(display_, False);
    XCloseDisplay(display_);
    x11::releaseErrors(display_);
  }

  PixelRect displayBounds(uint32_t id) override {
    // A monitor under one pixel counts as absent: the main one is used.
    for (uint32_t candidate : {id, 0u}) {
      auto monitor = x11::monitorOrMain(display_, candidate);
      if (monitor && monitor->width >= 1 && monitor->height >= 1) {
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
    // The block's own keycodes change under the text; their keysyms are
    // looked up in `slots_` instead.
    if (keycode >= block_.first && keycode < block_.first + block_.count) return std::nullopt;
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

  std::optional<Tap> tapOf(KeySym keysym, unsigned alsoDown) override {
    LiveKeymap keymap(display_);
    unsigned down = keymap.downMods() | alsoDown;
    // Held modifiers stay; a level the held ones rule out (Shift held for a
    // keysym of the first level) takes the key of the keysym's own level.
    auto found = keymap.find(keysym, down, std::nullopt, block_.first, block_.count);
    if (!found) found = keymap.find(keysym, 0, std::nullopt, block_.first, block_.count);
    if (!found) return std::nullopt;
    Tap tap{found->keycode, {}};
    for (unsigned bit : {unsigned(ShiftMask), keymap.levelMods() & ~ShiftMask}) {
      if (bit == 0 || !(found->levelMods & bit) || (down & bit)) continue;
      if (KeyCode key = keymap.keyFor(bit)) tap.levelKeys.push_back(key);
    }
    return tap;
  }

  void type(const std::vector<KeySym>& keysyms) override {
    if (!holdsKeymap()) {
      block_ = spareBlock();
      slots_.assign(block_.count, NoSymbol);
      lastUse_.assign(block_.count, 0);
    }
    LiveKeymap keymap(display_);
    ModifierKeys modifiers(display_, keymap);
    size_t next = 0;
    while (next < keysyms.size()) {
      // As many of the following keysyms as the block can take besides the
      // keys the keymap already has (typed at their level). Keysyms the
      // block holds from earlier text are typed without a remap; new ones
      // replace those typed longest ago.
      std::vector<KeySym> wanted = slots_;
      std::vector<bool> needed(block_.count, false);
      std::vector<Stroke> strokes;
      size_t end = next;
      for (; end < keysyms.size(); ++end) {
        KeySym keysym = keysyms[end];
        if (auto found = keymap.find(keysym, 0, modifiers.levelNow(), block_.first, block_.count)) {
          strokes.push_back({found->keycode, found->levelMods, false});
          continue;
        }
        auto slot = std::find(wanted.begin(), wanted.end(), keysym);
        if (slot == wanted.end()) {
          std::optional<size_t> oldest;
          for (size_t i = 0; i < block_.count; ++i) {
            if (!needed[i] && (!oldest || lastUse_[i] < lastUse_[*oldest])) oldest = i;
          }
          if (!oldest) break;
          slot = wanted.begin() + static_cast<std::ptrdiff_t>(*oldest);
          *slot = keysym;
        }
        size_t index = static_cast<size_t>(slot - wanted.begin());
        needed[index] = true;
        lastUse_[index] = ++useClock_;
        strokes.push_back({static_cast<KeyCode>(block_.first + index), 0, true});
      }
      if (end == next) break;  // No spare keycode at all.
      if (wanted != slots_) {
        setBlock(wanted);
        XSync(display_, False);
        // The new keysyms must have reached clients before their keys.
        std::this_thread::sleep_for(kRemapPause);
      }
      for (const Stroke& stroke : strokes) {
        // Both levels of a block key type its keysym: a held Shift may stay.
        modifiers.set(stroke.onBlock ? modifiers.levelNow() & ShiftMask : stroke.levelMods);
        XTestFakeKeyEvent(display_, stroke.keycode, True, CurrentTime);
        XTestFakeKeyEvent(display_, stroke.keycode, False, CurrentTime);
        typedOnBlock_ = typedOnBlock_ || stroke.onBlock;
      }
      XSync(display_, False);
      next = end;
    }
    modifiers.restore();
    XSync(display_, False);
  }

  bool holdsKeymap() const override {
    return std::any_of(slots_.begin(), slots_.end(), [](KeySym k) { return k != NoSymbol; });
  }

  void restoreKeymap() override {
    if (!holdsKeymap()) return;
    setBlock(std::vector<KeySym>(block_.count, NoSymbol));
    XSync(display_, False);
  }

  void flush() override { XSync(display_, False); }

 private:
  struct Stroke {
    KeyCode keycode;
    unsigned levelMods = 0;  // Shift and/or AltGr to hold for it.
    bool onBlock = false;    // Typed on a remapped spare keycode.
  };

  struct SpareBlock {
    KeyCode first = 0;
    size_t count = 0;
  };

  // The longest run of consecutive spare keycodes (without any keysym and
  // outside the modifier map), at most one chunk long: remapping a run takes
  // one request, so clients refresh their keymap once per chunk.
  SpareBlock spareBlock() {
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
    int count = maxKeycode - minKeycode + 1;
    int perKeycode = 0;
    KeySym* map = XGetKeyboardMapping(display_, minKeycode, count, &perKeycode);
    XModifierKeymap* modifiers = XGetModifierMapping(display_);
    SpareBlock best, run;
    for (int i = 0; map && i < count; ++i) {
      KeyCode keycode = static_cast<KeyCode>(minKeycode + i);
      bool spare = true;
      for (int k = 0; k < perKeycode; ++k) spare = spare && map[i * perKeycode + k] == NoSymbol;
      for (int m = 0; modifiers && spare && m < 8 * modifiers->max_keypermod; ++m) {
        spare = modifiers->modifiermap[m] != keycode;
      }
      if (!spare) {
        run = {};
        continue;
      }
      if (run.count == 0) run.first = keycode;
      if (run.count < Text::kChunkUnits)
        ++run.count;
      else
        run = {static_cast<KeyCode>(run.first + 1), run.count};
      // Later runs win ties: high keycodes are the least likely on a real keyboard.
      if (run.count >= best.count) best = run;
    }
    if (map) XFree(map);
    if (modifiers) XFreeModifiermap(modifiers);
    return best;
  }

  // Changes what the block types. Clients look a remapped key up when they
  // handle its event, so keys typed on the block get time to be handled
  // before it changes.
  void setBlock(const std::vector<KeySym>& keysyms) {
    if (typedOnBlock_) std::this_thread::sleep_for(kRemapPause);
    typedOnBlock_ = false;
    // Two equal levels each: a lone upper-case keysym would read as lower case.
    std::vector<KeySym> levels;
    for (KeySym keysym : keysyms) levels.insert(levels.end(), {keysym, keysym});
    XChangeKeyboardMapping(display_, block_.first, 2, levels.data(),
                           static_cast<int>(block_.count));
    slots_ = keysyms;
  }

  void setRepeat(unsigned keycode, bool on) {
    XKeyboardControl control{};
    control.key = static_cast<int>(keycode);
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &control);
  }

  Display* display_;
  std::map<unsigned, bool> repeatBefore_;  // Keycode -> whether it repeated.
  SpareBlock block_;
  std::vector<KeySym> slots_;      // What each keycode of the block types now.
  std::vector<uint64_t> lastUse_;  // When each was last typed, by `useClock_`.
  uint64_t useClock_ = 0;
  bool typedOnBlock_ = false;
};

}  // namespace

std::unique_ptr<InputDevice> openX11InputDevice() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  // A failed request (a keysym the server refuses, a vanished keycode) must
  // not end the process, which Xlib's default handler would do: it is only
  // noted, and nothing asks.
  x11::trapErrors(display);
  int eventBase, errorBase, major, minor;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(display);
    x11::releaseErrors(display);
    return nullptr;
  }
  return std::make_unique<X11InputDevice>(display);
}

}  // namespace vorn::input
