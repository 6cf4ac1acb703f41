// The viewer's input commands ("t": "move", "down", "key", "text", ...) as
// local input events.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "InputDevice.h"
#include "KeyNames.h"
#include "ScrollWheel.h"
#include "vorn/json_line.h"

namespace vorn::input {

class InputInjector {
 public:
  using Connect = std::function<std::unique_ptr<InputDevice>()>;
  using Send = std::function<void(const Json&)>;

  // `connect` opens the local input (retried while it is unavailable);
  // `send` writes one report line.
  InputInjector(Connect connect, Send send);
  ~InputInjector();

  // Whether input can be posted (the display is open and offers XTest).
  bool trusted();

  // Runs one command; unknown kinds and malformed fields do nothing.
  void handle(std::string_view kind, const Json& message);

  // Lets go of every button and key still held and restores the keymap.
  void releaseAll();

  // When wake() has work to do: giving back the keymap some time after the
  // last text, so that clients slow to handle the text still decode it.
  std::optional<std::chrono::steady_clock::time_point> wakeAt() const { return restoreKeymapAt_; }
  void wake();

 private:
  struct HeldKey {
    unsigned keycode;
    KeySym keysym;
  };

  void move(const Json& message);
  void buttonDown(const Json& message);
  void buttonUp(const Json& message);
  void pressButton(const Json& message, bool press);
  void release(const Json& message);
  void scroll(const Json& message);
  void text(const Json& message);
  void tapKey(const Json& message);
  void keyDown(const Json& message);
  void keyUp(const Json& message);

  // The key named by "k", when the name is known and the keymap has the key.
  std::optional<HeldKey> keyFor(const Json& message);
  bool isHeld(unsigned keycode) const;
  bool isHeldModifier(Modifier modifier) const;
  // Presses the modifiers of "m" that are not held yet, then `levelKeys`,
  // runs `event`, then releases them in reverse order.
  void withModifiers(const Json& message, const std::function<void()>& event,
                     std::chrono::milliseconds settle = {},
                     const std::vector<unsigned>& levelKeys = {});
  // The X modifier mask of the modifiers "m" asks for that are not held.
  unsigned askedMods(const Json& message) const;
  void typeKeysyms(const std::vector<std::vector<KeySym>>& chunks);
  void releaseKey(unsigned keycode);

  Connect connect_;
  Send send_;
  std::unique_ptr<InputDevice> device_;
  std::chrono::steady_clock::time_point lastConnectAttempt_{};
  bool warned_ = false;
  uint32_t display_ = 0;
  std::vector<unsigned> pressedButtons_;  // X buttons, in press order.
  std::vector<HeldKey> heldKeys_;         // Keys held by "key-down", in press order.
  ScrollWheel vertical_{4, 5};
  ScrollWheel horizontal_{6, 7};
  std::optional<std::chrono::steady_clock::time_point> restoreKeymapAt_;
};

}  // namespace vorn::input
