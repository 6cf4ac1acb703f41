/*
 * Test helper that creates, minimises, maximises and reads back top-level windows through the
 * window manager's EWMH properties on its own display. Coordinates are relative to the first
 * monitor: the constructor stores that monitor's origin, and its size in main_. create() adds the
 * origin and frame() subtracts it together with the frame extents. create(), minimise() and
 * maximise() sync, then poll with waitFor() until the window manager shows the result. create()
 * and maximise() pause another 50 ms after that. The destructor destroys every window still listed
 * in made_.
 */
#include "XTestWindows.h"

#include "vorn/x11_display_id.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vorn::guard::testing {
namespace {

// Reads up to 1024 32-bit items of any type from offset 0. Another format or a failed read gives
// an empty vector.
std::vector<long> longs(Display* d, Window w, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> result;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1024, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    auto* v = reinterpret_cast<long*>(data);
    result.assign(v, v + count);
  }
  if (data) XFree(data);
  return result;
}

template <typename Pred>
bool waitFor(Pred pred) {
  // 300 tries 10 ms apart, about 3 s. The result tells whether pred came true; the callers here
  // carry on either way.
  for (int i = 0; i < 300; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

XTestWindows::XTestWindows() : display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  auto all = x11::monitors(display_);
  // With no monitor reported, the origin stays 0,0 and main_ keeps its initial value.
  if (!all.empty()) {
    originX_ = all.front().x, originY_ = all.front().y;
    main_ = Rect{0, 0, double(all.front().width), double(all.front().height)};
  }
}

XTestWindows::~XTestWindows() {
  if (!display_) return;
  for (Window w : made_) XDestroyWindow(display_, w);
  XSync(display_, False);
  XCloseDisplay(display_);
}

bool XTestWindows::managed(Window window) {
  auto list = longs(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST");
  // A window counts as managed only once it is listed in _NET_CLIENT_LIST and has all four
  // _NET_FRAME_EXTENTS, so frame() can already count its decorations.
  return std::find(list.begin(), list.end(), long(window)) != list.end() &&
         longs(display_, window, "_NET_FRAME_EXTENTS").size() == 4;
}

Window XTestWindows::create(int x, int y, int width, int height, const std::string& type) {
  Display* d = display_;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x + originX_, y + originY_, width, height,
                                 0, 0, WhitePixel(d, DefaultScreen(d)));
  made_.push_back(w);
  // An empty type sets no _NET_WM_WINDOW_TYPE; "DOCK", for example, sets _NET_WM_WINDOW_TYPE_DOCK.
  if (!type.empty()) {
    Atom value = XInternAtom(d, ("_NET_WM_WINDOW_TYPE_" + type).c_str(), False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
  }
  XSizeHints hints{};
  // USPosition and USSize mark the geometry as the user's choice, which the ICCCM asks window
  // managers to respect rather than place the window themselves.
  hints.flags = USPosition | USSize;
  hints.x = x + originX_, hints.y = y + originY_, hints.width = width, hints.height = height;
  XSetWMNormalHints(d, w, &hints);
  XStoreName(d, w, "guard services test");
  XMapWindow(d, w);
  XSync(d, False);
  waitFor([&] { return managed(w); });
  // Let the window manager finish placing it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return w;
}

void XTestWindows::destroy(Window window) {
  XDestroyWindow(display_, window);
  XSync(display_, False);
  // Removed from made_ so the destructor does not destroy it a second time.
  std::erase(made_, window);
}

void XTestWindows::minimise(Window window) {
  // Completion is judged by _NET_WM_STATE_HIDDEN, the state the guard's own code checks.
  XIconifyWindow(display_, window, DefaultScreen(display_));
  XSync(display_, False);
  const long hidden = long(XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False));
  waitFor([&] {
    auto states = longs(display_, window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), hidden) != states.end();
  });
}

bool XTestWindows::maximised(Window window) {
  const long vert = long(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  auto states = longs(display_, window, "_NET_WM_STATE");
  // Only the vertical flag is checked; maximise() asks for both.
  return std::find(states.begin(), states.end(), vert) != states.end();
}

void XTestWindows::maximise(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  // In _NET_WM_STATE, 1 adds the listed states, and l[3] = 1 marks the request as coming from a
  // normal application.
  event.xclient.data.l[0] = 1;  // Add.
  event.xclient.data.l[1] = long(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  event.xclient.data.l[2] = long(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  event.xclient.data.l[3] = 1;
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display_, False);
  waitFor([&] { return maximised(window); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::optional<Rect> XTestWindows::frame(Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
  int rx = 0, ry = 0;
  Window child = None;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &rx, &ry, &child);
  auto e = longs(display_, window, "_NET_FRAME_EXTENTS");
  // Without four extents, the frame is the client area alone.
  if (e.size() != 4) e = {0, 0, 0, 0};
  // Example: a 200x100 client at root 110,130, with extents left 10, right 10, top 30 and bottom
  // 10, and origin 100,100, gives a frame at 0,0 of 220x140.
  return Rect{double(rx - e[0] - originX_), double(ry - e[2] - originY_),
              double(attributes.width + e[0] + e[1]), double(attributes.height + e[2] + e[3])};
}

}  // namespace vorn::guard::testing
