// The X server's keymap as it is at one moment: which key and which level
// modifiers (Shift, AltGr) type a keysym in the current group, and which
// modifier keys are down.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <optional>
#include <utility>
#include <vector>

namespace vorn::input {

class LiveKeymap {
 public:
  // Reads the keymap, the modifier map and the keyboard state (a few round
  // trips); a keymap read later sees later changes.
  explicit LiveKeymap(Display* display);
  ~LiveKeymap();
  LiveKeymap(const LiveKeymap&) = delete;
  LiveKeymap& operator=(const LiveKeymap&) = delete;

  struct Found {
    KeyCode keycode;
    unsigned levelMods;  // Shift and/or the level-3 modifier to add.
  };

  // The key typing `keysym` in the current group when `down` (a modifier
  // mask) is in effect, together with the fewest level modifiers to add;
  // `preferred` is tried first among the additions. Keycodes in
  // [skipFirst, skipFirst + skipCount) are never chosen.
  std::optional<Found> find(KeySym keysym, unsigned down, std::optional<unsigned> preferred = {},
                            KeyCode skipFirst = 0, size_t skipCount = 0) const;

  // The modifiers of the keys that are down (locks left out).
  unsigned downMods() const { return downMods_; }
  // Shift and the level-3 modifier (AltGr), the modifiers that pick a level.
  unsigned levelMods() const { return ShiftMask | level3_; }

  // Modifier keys that are down, each with the modifier bit it sets, in
  // modifier-map order; lock keys (Caps Lock, Num Lock) are left out.
  const std::vector<std::pair<KeyCode, unsigned>>& downKeys() const { return downKeys_; }
  // A key that sets the modifier bit, preferring one that is down; 0 when the
  // modifier map has none.
  KeyCode keyFor(unsigned bit) const;

 private:
  bool isLockKey(KeyCode keycode) const;

  Display* display_;
  XkbDescPtr xkb_ = nullptr;
  XModifierKeymap* modmap_ = nullptr;
  unsigned group_ = 0, locked_ = 0, downMods_ = 0, level3_ = 0;
  std::vector<std::pair<KeyCode, unsigned>> downKeys_;
};

}  // namespace vorn::input
