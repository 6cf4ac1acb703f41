/*
 * Lists the root's children with the facts the cover rule needs, asking the X server directly. For
 * each shown child that can be drawn, stacked() finds the client window: the child itself for
 * override-redirect windows, otherwise the first WM_STATE window below the frame. It then reads
 * _NET_WM_STATE for the above flag and gets the process from the X-Resource extension, falling
 * back to _NET_WM_PID. Each Xlib buffer is freed on the paths shown, through XFreeLater or an
 * explicit XFree.
 */
#include "capture/WindowCovers.h"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>

#include <deque>

namespace vorn::WindowCovers {

namespace {

// Frees an Xlib-allocated array when it leaves scope, including on the early continue and return
// paths.
template <class T>
struct XFreeLater {
  T* data = nullptr;
  ~XFreeLater() {
    if (data) XFree(data);
  }
};

bool hasProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Reading zero length only asks whether the property exists; a missing one comes back with type
  // None.
  const bool found = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType,
                                        &type, &format, &count, &after, &data) == Success &&
                     type != None;
  if (data) XFree(data);
  return found;
}

// The client window inside a window manager's frame: the first window with
// WM_STATE, breadth first, a few levels down.
Window clientOf(Display* display, Window frame, Atom wmState) {
  std::deque<std::pair<Window, int>> pending{{frame, 0}};
  while (!pending.empty()) {
    auto [window, depth] = pending.front();
    pending.pop_front();
    if (hasProperty(display, window, wmState)) return window;
    // Stops descending three levels below the frame, so a deep tree is not walked in full.
    if (depth >= 3) continue;
    Window root = 0, parent = 0;
    XFreeLater<Window> children;
    unsigned count = 0;
    // A window that cannot be queried is skipped, and the search goes on with the rest.
    if (!XQueryTree(display, window, &root, &parent, &children.data, &count)) continue;
    for (unsigned i = 0; i < count; ++i) pending.push_back({children.data[i], depth + 1});
  }
  // With no WM_STATE window found, the frame itself counts as the client.
  return frame;
}

pid_t pidFromServer(Display* display, Window window) {
  int major = 0, minor = 0;
  if (!XResQueryExtension(display, &major, &minor)) return 0;
  // Asks the server which process owns the connection that created the window, instead of reading
  // a property the client sets.
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  pid_t pid = 0;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
    // Stops at the first positive pid among the returned values.
    for (long i = 0; i < count && pid <= 0; ++i) {
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&values[i]);
    }
    XResClientIdsDestroy(count, values);
  }
  return pid > 0 ? pid : 0;
}

pid_t pidFromProperty(Display* display, Window window, Atom netWmPid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && count == 1) {
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid > 0 ? pid : 0;
}

bool keptAbove(Display* display, Window window, Atom netWmState, Atom stateAbove) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool above = false;
  // Reads up to 64 atoms of the state list; the window is above if any of them equals
  // _NET_WM_STATE_ABOVE.
  if (XGetWindowProperty(display, window, netWmState, 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32) {
    auto* atoms = reinterpret_cast<unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) above = above || atoms[i] == stateAbove;
  }
  if (data) XFree(data);
  return above;
}

}  // namespace

std::vector<TopWindow> stacked(Display* display, bool withOwners) {
  std::vector<TopWindow> result;
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
  const Atom netWmState = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom stateAbove = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  Window root = 0, parent = 0;
  XFreeLater<Window> children;
  unsigned count = 0;
  // XQueryTree lists the children bottom to top, and the result keeps that order.
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children.data, &count)) {
    return result;
  }
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // A child that vanished since the query fails here and is left out.
    if (!XGetWindowAttributes(display, children.data[i], &attributes)) continue;
    TopWindow window;
    window.frame = children.data[i];
    window.overrideRedirect = attributes.override_redirect;
    window.viewable = attributes.map_state == IsViewable;
    window.inputOnly = attributes.c_class == InputOnly;
    window.x = attributes.x;
    window.y = attributes.y;
    window.width = attributes.width;
    window.height = attributes.height;
    window.border = attributes.border_width;
    window.visual = attributes.visual;
    // Only shown windows can cover anything; the rest need no further questions.
    if (withOwners && window.viewable && !window.inputOnly) {
      const Window client =
          window.overrideRedirect ? window.frame : clientOf(display, window.frame, wmState);
      window.above = keptAbove(display, client, netWmState, stateAbove);
      window.pid = pidFromServer(display, client);
      // Falls back to _NET_WM_PID when the server cannot name the process.
      if (window.pid == 0) window.pid = pidFromProperty(display, client, netWmPid);
    }
    result.push_back(window);
  }
  return result;
}

}  // namespace vorn::WindowCovers
