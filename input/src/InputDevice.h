// The local input the viewer's commands turn into: one interface, one backend
// per platform (InputDeviceX11.cc posts through XTest).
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
  virtual void key(unsigned keycode, bool press) = 0;

  // Stops the server from repeating a held key by itself (the viewer sends
  // its own repeats), or gives the key back the repeat setting it had.
  virtual void suppressRepeat(unsigned keycode, bool suppress) = 0;

  // Types each keysym once, in order. Keysyms the keymap lacks are put on
  // spare keycodes, which keep them for later text until restoreKeymap().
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
