// The local input the viewer's commands turn into: one interface, one backend
// per platform (InputDevice_x11.cc posts through XTest).
#pragma once

#include <X11/X.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Geometry.h"

namespace vorn::input {

class InputDevice {
 public:
  virtual ~InputDevice() = default;

  // Pixel bounds of the display with that id (the shared display-id rule);
  // the main display for 0, an unknown id or a display under one pixel.
  virtual PixelRect displayBounds(uint32_t id) = 0;

  // Moves the pointer; a pressed button makes it a drag.
  virtual void movePointer(Pixel at) = 0;
  // Presses or releases an X button (1 left, 2 middle, 3 right, 4-7 wheel).
  virtual void button(unsigned xButton, bool press) = 0;

  // The keycode that types `keysym` in the current keymap, if any.
  virtual std::optional<unsigned> keycodeOf(KeySym keysym) = 0;

  // A tap that types `keysym` on the live keymap (its current group) while
  // every modifier key down stays down, plus the modifiers in `alsoDown` (an
  // X modifier mask the caller presses for the same tap): the key, and the
  // level keys (Shift, AltGr) to hold around it that are not down yet. When
  // a held modifier rules the keysym's level out, the key of its own level.
  // Nothing when the current group lacks the keysym.
  struct Tap {
    unsigned keycode = 0;
    std::vector<unsigned> levelKeys;
  };
  virtual std::optional<Tap> tapOf(KeySym keysym, unsigned alsoDown) = 0;
  virtual void key(unsigned keycode, bool press) = 0;

  // Stops the server from repeating a held key by itself (the viewer sends
  // its own repeats), or gives the key back the repeat setting it had.
  virtual void suppressRepeat(unsigned keycode, bool suppress) = 0;

  // Types each keysym once, in order, at its level on the live keymap: the
  // modifier keys down (Shift, Control, AltGr...) are let go of or pressed as
  // each keysym needs, and are down exactly as before once the text is typed.
  // Keysyms the keymap lacks are put on spare keycodes, which keep them for
  // later text until restoreKeymap().
  virtual void type(const std::vector<KeySym>& keysyms) = 0;
  // Whether spare keycodes still type keysyms put there by type().
  virtual bool holdsKeymap() const = 0;
  // Gives the spare keycodes back (the keymap is as before any text).
  virtual void restoreKeymap() = 0;

  // Waits until the server has processed everything sent so far.
  virtual void flush() = 0;
};

// Opens $DISPLAY; nothing when it cannot be opened or does not offer XTest.
std::unique_ptr<InputDevice> openX11InputDevice();

}  // namespace vorn::input
