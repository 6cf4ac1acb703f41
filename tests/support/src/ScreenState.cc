/*
 * Reads desktop state from an X server for tests: whether the screen locker reports a lock, how
 * many unlock attempts failed, and which windows are viewable. The first two read the first 32-bit
 * item of a root-window property. The window list walks the tree from the root, optionally through
 * all viewable descendants.
 */
#include "vorn/test/ScreenState.h"

#include <X11/Xutil.h>

#include <optional>

namespace vorn::test {
namespace {

void collect(Display* display, Window parent, bool deep, std::vector<ShownWindow>& shown) {
  Window root = 0, grandparent = 0, *children = nullptr;
  unsigned count = 0;
  // On failure nothing is added; children come back in stacking order, bottom first, and with deep
  // each window's subtree follows it directly.
  if (!XQueryTree(display, parent, &root, &grandparent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // A window that is not viewable has no viewable descendants either.
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    ShownWindow window{children[i], "", "", attributes.width, attributes.height};
    XClassHint hint{};
    // Name and class stay empty when the window has no class hint; the strings are freed once they
    // are copied.
    if (XGetClassHint(display, children[i], &hint)) {
      if (hint.res_name) window.name = hint.res_name;
      if (hint.res_class) window.className = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    shown.push_back(std::move(window));
    if (deep) collect(display, children[i], deep, shown);
  }
  if (children) XFree(children);
}

// The first 32-bit item of a property of the root window, if it has one.
std::optional<long> firstRootItem(Display* display, const char* property) {
  Atom name = XInternAtom(display, property, False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::optional<long> first;
  // Asks for up to three 32-bit units of any type; Xlib hands format-32 data back as an array of
  // long, hence the cast.
  if (XGetWindowProperty(display, DefaultRootWindow(display), name, 0, 3, False, AnyPropertyType,
                         &type, &format, &items, &after, &data) == Success &&
      data) {
    if (format == 32 && items >= 1) first = reinterpret_cast<long*>(data)[0];
    XFree(data);
  }
  return first;
}

}  // namespace

bool screenLocked(Display* display) {
  Atom lock = XInternAtom(display, "LOCK", False);
  // A missing or empty property gives nullopt, which never equals the atom, so the result is
  // false.
  return firstRootItem(display, "_SCREENSAVER_STATUS") == long(lock);
}

long unlockFailures(Display* display) {
  return firstRootItem(display, "_XSCREENSAVER_AUTH_FAILURES").value_or(0);
}

std::vector<ShownWindow> shownWindows(Display* display, bool deep) {
  std::vector<ShownWindow> shown;
  collect(display, DefaultRootWindow(display), deep, shown);
  return shown;
}

}  // namespace vorn::test
