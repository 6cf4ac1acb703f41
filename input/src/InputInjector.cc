#include "InputInjector.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "Text.h"

namespace vorn::input {

namespace {

// How often an unavailable display is tried again.
constexpr auto kReconnectInterval = std::chrono::seconds(1);
// How long spare keycodes keep the keysyms of text after the last text.
constexpr auto kKeymapRestoreDelay = std::chrono::milliseconds(500);
// Pause between pressing a tap's modifiers and the tapped key.
constexpr auto kModifierSettle = std::chrono::milliseconds(8);

// The viewer's button numbers (0 primary, 1 middle, 2 secondary) as X buttons.
unsigned xButtonFor(const Json& message) {
  auto b = JsonLine::number(message, "b");
  if (b && *b == 2) return 3;
  if (b && *b == 1) return 2;
  return 1;
}

}  // namespace

InputInjector::InputInjector(Connect connect, Send send)
    : connect_(std::move(connect)), send_(std::move(send)) {}

InputInjector::~InputInjector() { releaseAll(); }

bool InputInjector::trusted() {
  if (device_) return true;
  auto now = std::chrono::steady_clock::now();
  if (lastConnectAttempt_ != std::chrono::steady_clock::time_point{} &&
      now - lastConnectAttempt_ < kReconnectInterval) {
    return false;
  }
  lastConnectAttempt_ = now;
  device_ = connect_();
  return device_ != nullptr;
}

void InputInjector::handle(std::string_view kind, const Json& message) {
  if (kind == "display") {
    display_ = Geometry::displayIdFrom(message);
    return;
  }
  using Handler = void (InputInjector::*)(const Json&);
  static constexpr std::pair<std::string_view, Handler> kHandlers[] = {
      {"move", &InputInjector::move},        {"down", &InputInjector::buttonDown},
      {"up", &InputInjector::buttonUp},      {"scroll", &InputInjector::scroll},
      {"text", &InputInjector::text},        {"key", &InputInjector::tapKey},
      {"key-down", &InputInjector::keyDown}, {"key-up", &InputInjector::keyUp},
      {"release", &InputInjector::release},
  };
  auto handler = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                              [&](const auto& entry) { return entry.first == kind; });
  if (handler == std::end(kHandlers)) return;
  if (!trusted()) {
    if (!warned_) {
      warned_ = true;
      send_({{"type", "error"},
             {"reason", "accessibility"},
             {"message", "没有辅助功能权限，鼠标键盘不会生效。"}});
    }
    return;
  }
  (this->*handler->second)(message);
  device_->flush();
}

void InputInjector::move(const Json& message) {
  auto at = Geometry::pointIn(message, device_->displayBounds(display_));
  if (!at) return;
  withModifiers(message, [&] { device_->movePointer(*at); });
}

void InputInjector::buttonDown(const Json& message) { pressButton(message, true); }

void InputInjector::buttonUp(const Json& message) { pressButton(message, false); }

void InputInjector::release(const Json&) { releaseAll(); }

void InputInjector::pressButton(const Json& message, bool press) {
  auto at = Geometry::pointIn(message, device_->displayBounds(display_));
  if (!at) return;
  unsigned button = xButtonFor(message);
  withModifiers(message, [&] {
    device_->movePointer(*at);
    auto found = std::find(pressedButtons_.begin(), pressedButtons_.end(), button);
    if (press) {
      // A second "down" without its "up" would leave X counting two presses.
      if (found != pressedButtons_.end()) return;
      pressedButtons_.push_back(button);
      device_->button(button, true);
    } else {
      if (found == pressedButtons_.end()) return;
      pressedButtons_.erase(found);
      device_->button(button, false);
    }
  });
}

void InputInjector::scroll(const Json& message) {
  WheelClicks wheels[] = {vertical_.add(JsonLine::number(message, "dy").value_or(0)),
                          horizontal_.add(JsonLine::number(message, "dx").value_or(0))};
  if (wheels[0].count == 0 && wheels[1].count == 0) return;
  withModifiers(message, [&] {
    for (const auto& wheel : wheels) {
      for (int i = 0; i < wheel.count; ++i) {
        device_->button(wheel.button, true);
        device_->button(wheel.button, false);
      }
    }
  });
}

void InputInjector::text(const Json& message) {
  auto s = JsonLine::string(message, "s");
  if (!s || s->empty()) return;
  typeKeysyms(Text::chunks(*s));
}

void InputInjector::typeKeysyms(const std::vector<std::vector<KeySym>>& chunks) {
  for (const auto& chunk : chunks) device_->type(chunk);
  if (device_->holdsKeymap()) {
    restoreKeymapAt_ = std::chrono::steady_clock::now() + kKeymapRestoreDelay;
  }
}

void InputInjector::wake() {
  if (!restoreKeymapAt_ || std::chrono::steady_clock::now() < *restoreKeymapAt_) return;
  restoreKeymapAt_.reset();
  if (device_) device_->restoreKeymap();
}

std::optional<InputInjector::HeldKey> InputInjector::keyFor(const Json& message) {
  auto name = JsonLine::string(message, "k");
  if (!name) return std::nullopt;
  auto keysym = KeyNames::keysymFor(*name);
  if (!keysym) return std::nullopt;
  auto keycode = device_->keycodeOf(*keysym);
  if (!keycode) return std::nullopt;
  return HeldKey{*keycode, *keysym};
}

bool InputInjector::isHeld(unsigned keycode) const {
  return std::any_of(heldKeys_.begin(), heldKeys_.end(),
                     [&](const HeldKey& held) { return held.keycode == keycode; });
}

bool InputInjector::isHeldModifier(Modifier modifier) const {
  return std::any_of(heldKeys_.begin(), heldKeys_.end(), [&](const HeldKey& held) {
    return KeyNames::modifierOf(held.keysym) == modifier;
  });
}

unsigned InputInjector::askedMods(const Json& message) const {
  unsigned mods = 0;
  auto found = message.find("m");
  for (Modifier modifier : KeyNames::modifiersFrom(found == message.end() ? nullptr : &*found)) {
    if (!isHeldModifier(modifier)) mods |= KeyNames::maskOf(modifier);
  }
  return mods;
}

void InputInjector::withModifiers(const Json& message, const std::function<void()>& event,
                                  std::chrono::milliseconds settle,
                                  const std::vector<unsigned>& levelKeys) {
  std::vector<unsigned> pressed;
  auto found = message.find("m");
  for (Modifier modifier : KeyNames::modifiersFrom(found == message.end() ? nullptr : &*found)) {
    if (isHeldModifier(modifier)) continue;
    auto keycode = device_->keycodeOf(KeyNames::keysymOf(modifier));
    if (!keycode) continue;
    device_->key(*keycode, true);
    pressed.push_back(*keycode);
  }
  for (unsigned keycode : levelKeys) {
    if (std::find(pressed.begin(), pressed.end(), keycode) != pressed.end()) continue;
    device_->key(keycode, true);
    pressed.push_back(keycode);
  }
  if (!pressed.empty() && settle.count() > 0) {
    device_->flush();
    std::this_thread::sleep_for(settle);
  }
  event();
  for (auto keycode = pressed.rbegin(); keycode != pressed.rend(); ++keycode) {
    device_->key(*keycode, false);
  }
}

void InputInjector::tapKey(const Json& message) {
  auto name = JsonLine::string(message, "k");
  auto keysym = name ? KeyNames::keysymFor(*name) : std::nullopt;
  if (!keysym) return;
  unsigned keycode = 0;
  std::vector<unsigned> levelKeys;
  if (KeyNames::modifierOf(*keysym)) {
    auto key = keyFor(message);
    if (!key) return;
    // A held modifier is already in effect.
    if (isHeld(key->keycode)) return;
    keycode = key->keycode;
  } else {
    // The keysym at its level on the remote keymap: "[" is AltGr+8 on a
    // German one. Modifiers held or asked for stay in effect.
    auto tap = device_->tapOf(*keysym, askedMods(message));
    if (!tap) {
      // A character this keymap lacks (the plain "`" of a German one) is
      // typed like text when no modifier goes with it.
      bool plain = askedMods(message) == 0 &&
                   std::none_of(heldKeys_.begin(), heldKeys_.end(), [](const HeldKey& held) {
                     return KeyNames::modifierOf(held.keysym).has_value();
                   });
      if (plain && *keysym >= 0x20 && *keysym <= 0xff) typeKeysyms({{*keysym}});
      return;
    }
    keycode = tap->keycode;
    levelKeys = tap->levelKeys;
  }
  // A tap of a key "key-down" holds acts as one more press of it: the key
  // stays held.
  bool held = isHeld(keycode);
  withModifiers(
      message,
      [&] {
        if (held) {
          device_->key(keycode, false);
          device_->key(keycode, true);
          return;
        }
        device_->key(keycode, true);
        device_->key(keycode, false);
      },
      kModifierSettle, levelKeys);
}

void InputInjector::keyDown(const Json& message) {
  auto key = keyFor(message);
  if (!key) return;
  bool modifier = KeyNames::modifierOf(key->keysym).has_value();
  bool already = isHeld(key->keycode);
  if (already && modifier) return;
  if (!already) {
    heldKeys_.push_back(*key);
    // The viewer's repeated "key-down"s are the only repeats.
    if (!modifier) device_->suppressRepeat(key->keycode, true);
  }
  withModifiers(message, [&] {
    // X clients see a repeat as a release and a press of the held key.
    if (already) device_->key(key->keycode, false);
    device_->key(key->keycode, true);
  });
}

void InputInjector::keyUp(const Json& message) {
  if (auto key = keyFor(message)) releaseKey(key->keycode);
}

void InputInjector::releaseKey(unsigned keycode) {
  auto found = std::find_if(heldKeys_.begin(), heldKeys_.end(),
                            [&](const HeldKey& held) { return held.keycode == keycode; });
  if (found == heldKeys_.end()) return;
  heldKeys_.erase(found);
  device_->key(keycode, false);
  device_->suppressRepeat(keycode, false);
}

void InputInjector::releaseAll() {
  if (!device_) return;
  while (!pressedButtons_.empty()) {
    device_->button(pressedButtons_.back(), false);
    pressedButtons_.pop_back();
  }
  while (!heldKeys_.empty()) releaseKey(heldKeys_.back().keycode);
  device_->restoreKeymap();
  restoreKeymapAt_.reset();
  device_->flush();
}

}  // namespace vorn::input
