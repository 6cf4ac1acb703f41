#include "LiveKeymap.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>

namespace vorn::input {

LiveKeymap::LiveKeymap(Display* display) : display_(display) {
  xkb_ = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
  modmap_ = XGetModifierMapping(display_);
  XkbStateRec state{};
  if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) {
    group_ = state.group;
    locked_ = state.locked_mods;
  }
  level3_ = XkbKeysymToModifiers(display_, XK_ISO_Level3_Shift) & ~ShiftMask;
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  for (int bit = 0; modmap_ && bit < 8; ++bit) {
    if (bit == LockMapIndex) continue;
    for (int k = 0; k < modmap_->max_keypermod; ++k) {
      KeyCode keycode = modmap_->modifiermap[bit * modmap_->max_keypermod + k];
      if (keycode == 0 || !((keys[keycode / 8] >> (keycode % 8)) & 1) || isLockKey(keycode)) {
        continue;
      }
      bool listed = false;
      for (auto& [code, mods] : downKeys_) listed = listed || code == keycode;
      if (!listed) downKeys_.emplace_back(keycode, 1u << bit);
      downMods_ |= 1u << bit;
    }
  }
}

LiveKeymap::~LiveKeymap() {
  if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
  if (modmap_) XFreeModifiermap(modmap_);
}

bool LiveKeymap::isLockKey(KeyCode keycode) const {
  KeySym keysym = XkbKeycodeToKeysym(display_, keycode, 0, 0);
  return keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Num_Lock;
}

std::optional<LiveKeymap::Found> LiveKeymap::find(KeySym keysym, unsigned down,
                                                  std::optional<unsigned> preferred,
                                                  KeyCode skipFirst, size_t skipCount) const {
  if (!xkb_ || keysym == NoSymbol) return std::nullopt;
  std::vector<unsigned> additions;
  if (preferred) additions.push_back(*preferred);
  additions.insert(additions.end(), {0u, unsigned(ShiftMask)});
  if (level3_ != 0) additions.insert(additions.end(), {level3_, ShiftMask | level3_});
  for (unsigned add : additions) {
    // The group travels in bits 13-14 of the state, as in a key event.
    unsigned state = ((down | add | locked_) & 0xff) | (group_ << 13);
    for (int keycode = xkb_->min_key_code; keycode <= xkb_->max_key_code; ++keycode) {
      if (skipCount && keycode >= skipFirst && size_t(keycode - skipFirst) < skipCount) continue;
      unsigned consumed = 0;
      KeySym typed = NoSymbol;
      if (XkbTranslateKeyCode(xkb_, KeyCode(keycode), state, &consumed, &typed) &&
          typed == keysym) {
        return Found{KeyCode(keycode), add};
      }
    }
  }
  return std::nullopt;
}

KeyCode LiveKeymap::keyFor(unsigned bit) const {
  for (auto& [keycode, mods] : downKeys_) {
    if (mods == bit) return keycode;
  }
  int index = 0;
  while (index < 8 && (1u << index) != bit) ++index;
  if (!modmap_ || index == 8) return 0;
  // The plain modifier keys first: Mode_switch, also in the level-3 row of
  // some keymaps, picks a group rather than a level.
  static constexpr std::array<KeySym, 10> kPlain = {
      XK_Shift_L, XK_Shift_R, XK_ISO_Level3_Shift, XK_Control_L, XK_Control_R,
      XK_Alt_L,   XK_Alt_R,   XK_Super_L,          XK_Super_R,   XK_Meta_L};
  KeyCode other = 0;
  for (int k = 0; k < modmap_->max_keypermod; ++k) {
    KeyCode keycode = modmap_->modifiermap[index * modmap_->max_keypermod + k];
    if (keycode == 0 || isLockKey(keycode)) continue;
    KeySym keysym = XkbKeycodeToKeysym(display_, keycode, 0, 0);
    if (std::find(kPlain.begin(), kPlain.end(), keysym) != kPlain.end()) return keycode;
    if (other == 0 && keysym != XK_Mode_switch) other = keycode;
  }
  return other;
}

}  // namespace vorn::input
