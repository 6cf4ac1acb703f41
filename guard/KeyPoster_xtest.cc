/*
 * Posts each stroke through XTest. stroke() scans the server's keycodes for the keysym at level 0
 * or 1 of group 0, falling back to XKeysymToKeycode. It wraps the press and release in a left
 * Shift press when needed and then flushes.
 */
#include "KeyPoster_xtest.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vorn::guard {
namespace {

class XTestKeyPoster : public KeyPoster {
 public:
  explicit XTestKeyPoster(XConnection& connection) : x_(connection) {}

  void stroke(const KeyStroke& key) override {
    Display* display = x_.display();
    KeyCode code = 0;
    bool shift = key.shift;
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    for (int k = minCode; k <= maxCode && !code; ++k) {
      for (int level = 0; level < 2; ++level) {
        if (XkbKeycodeToKeysym(display, KeyCode(k), 0, level) == key.keysym) {
          code = KeyCode(k);
          // The level found overrides key.shift: a keysym on level 1 is typed with Shift and one
          // on level 0 without. Only the fallback keeps the stroke's own Shift.
          shift = level == 1;
          break;
        }
      }
    }
    if (!code) code = XKeysymToKeycode(display, key.keysym);
    if (!code) return;  // the keyboard map lacks the key: skipped
    KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
    // With no Shift_L keycode, the key goes out unshifted.
    if (shift && shiftCode) XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift && shiftCode) XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
    XFlush(display);
  }

 private:
  XConnection& x_;
};

}  // namespace

std::unique_ptr<KeyPoster> makeXTestKeyPoster(XConnection& connection) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection.display(), &event, &error, &major, &minor)) return nullptr;
  return std::make_unique<XTestKeyPoster>(connection);
}

}  // namespace vorn::guard
