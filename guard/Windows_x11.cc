// Windows on X11 through the window manager's EWMH interface.
#include "Windows.h"

#include "WindowGeometry.h"
#include "XClient.h"
#include "vorn/x11_display_id.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace vorn::guard {
namespace {

struct Extents {
  long left = 0, right = 0, top = 0, bottom = 0;
  bool operator==(const Extents&) const = default;
};

// EWMH access for one call: atoms and the offset of the main display.
class Ewmh {
 public:
  explicit Ewmh(XClient& x) : x_(x) {
    auto all = x11::monitors(x.display());
    if (!all.empty()) originX_ = all.front().x, originY_ = all.front().y;
  }

  // A window manager that announces itself on the root and on its check window.
  bool running() {
    auto check = x_.longs(x_.root(), atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    if (check.empty() || check[0] == 0) return false;
    auto self =
        x_.longs(static_cast<Window>(check[0]), atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    bool ok = x_.sync();
    return ok && !self.empty() && self[0] == check[0];
  }

  std::vector<Window> clients() {
    std::vector<Window> result;
    for (long w : x_.longs(x_.root(), atom("_NET_CLIENT_LIST"), XA_WINDOW)) {
      result.push_back(static_cast<Window>(w));
    }
    return result;
  }

  bool ordinary(Window window) {
    static const char* kTypes[] = {
        "_NET_WM_WINDOW_TYPE_DESKTOP",      "_NET_WM_WINDOW_TYPE_DOCK",
        "_NET_WM_WINDOW_TYPE_TOOLBAR",      "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_UTILITY",      "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_DIALOG",       "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
        "_NET_WM_WINDOW_TYPE_POPUP_MENU",   "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_WM_WINDOW_TYPE_DND"};
    const Atom normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
    auto types = x_.longs(window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    // The first type the standard knows decides; vendor types before it are skipped.
    for (long type : types) {
      if (static_cast<Atom>(type) == normal) return true;
      for (const char* name : kTypes) {
        if (static_cast<Atom>(type) == atom(name)) return false;
      }
    }
    Window owner = None;
    bool transient = XGetTransientForHint(x_.display(), window, &owner) != 0;
    return !transient;
  }

  bool hidden(Window window) {
    const Atom hiddenState = atom("_NET_WM_STATE_HIDDEN");
    auto states = x_.longs(window, atom("_NET_WM_STATE"), XA_ATOM);
    return std::find(states.begin(), states.end(), static_cast<long>(hiddenState)) != states.end();
  }

  Extents extents(Window window) {
    auto v = x_.longs(window, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
    if (v.size() < 4) return {};
    return {v[0], v[1], v[2], v[3]};
  }

  // The window's frame with decorations; nothing when the window is gone.
  std::optional<Rect> frame(Window window) {
    Window root = None, child = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(x_.display(), window, &root, &x, &y, &width, &height, &border, &depth)) {
      x_.sync();
      return std::nullopt;
    }
    int rootX = 0, rootY = 0;
    if (!XTranslateCoordinates(x_.display(), window, x_.root(), 0, 0, &rootX, &rootY, &child)) {
      x_.sync();
      return std::nullopt;
    }
    Extents e = extents(window);
    if (!x_.sync()) return std::nullopt;
    return Rect{double(rootX - e.left - originX_), double(rootY - e.top - originY_),
                double(width + e.left + e.right), double(height + e.top + e.bottom)};
  }

  // Asks the window manager to give the window that frame, then waits briefly
  // until the frame reads back as asked or stops changing (applications may
  // clamp their size).
  void place(Window window, const Rect& rect) {
    const auto before = frame(window);
    dropMaximised(window);
    Extents e = extents(window);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("_NET_MOVERESIZE_WINDOW");
    event.xclient.format = 32;
    // North-west gravity (the frame's corner), x, y, width and height given,
    // source: a pager-like tool acting for the user.
    event.xclient.data.l[0] = NorthWestGravity | (0xF << 8) | (2 << 12);
    event.xclient.data.l[1] = std::lround(rect.x) + originX_;
    event.xclient.data.l[2] = std::lround(rect.y) + originY_;
    event.xclient.data.l[3] = std::max(1L, std::lround(rect.w) - e.left - e.right);
    event.xclient.data.l[4] = std::max(1L, std::lround(rect.h) - e.top - e.bottom);
    XSendEvent(x_.display(), x_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    x_.sync();
    settle(window, rect, before);
  }

 private:
  Atom atom(const char* name) { return x_.atom(name); }

  void dropMaximised(Window window) {
    const Atom vert = atom("_NET_WM_STATE_MAXIMIZED_VERT"),
               horz = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    auto maximised = [&] {
      auto states = x_.longs(window, atom("_NET_WM_STATE"), XA_ATOM);
      return std::any_of(states.begin(), states.end(), [&](long s) {
        return static_cast<Atom>(s) == vert || static_cast<Atom>(s) == horz;
      });
    };
    if (!maximised()) return;
    const Extents maximisedExtents = extents(window);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 0;  // Remove.
    event.xclient.data.l[1] = static_cast<long>(vert);
    event.xclient.data.l[2] = static_cast<long>(horz);
    event.xclient.data.l[3] = 2;
    XSendEvent(x_.display(), x_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    x_.sync();
    // The decorations come back with the normal state, and the window
    // manager may announce their size a little after the state; the move
    // needs their size (with the maximised one the frame comes out larger
    // than asked once they are back). A manager that decorates both states
    // alike is waited for briefly only.
    for (int i = 0; i < 30 && maximised(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 10 && extents(window) == maximisedExtents; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void settle(Window window, const Rect& wanted, const std::optional<Rect>& before) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(300);
    std::optional<Rect> previous;
    int still = 0;
    while (steady_clock::now() < deadline) {
      auto now = frame(window);
      if (!now || *now == wanted) return;
      // Changed from before and then kept still for a while: the move is done.
      if (!(now == before)) {
        still = previous == now ? still + 1 : 0;
        if (still >= 5) return;
      }
      previous = now;
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  XClient& x_;
  int originX_ = 0, originY_ = 0;
};

}  // namespace

struct Windows::State {
  struct Saved {
    Window window;
    Rect frame;
  };
  std::unique_ptr<XClient> x;
  std::vector<Saved> saved;
  std::optional<Rect> area;

  XClient* client() {
    if (!x) x = XClient::open();
    return x.get();
  }
};

Windows::Windows() : state_(std::make_unique<State>()) {}
Windows::~Windows() = default;

int Windows::moveIn(const Rect& to, const std::vector<Rect>& from) {
  auto& s = *state_;
  XClient* x = s.client();
  if (!x) return -1;
  Ewmh ewmh(*x);
  if (!ewmh.running()) return -1;

  if (s.area && !(*s.area == to)) {
    for (const auto& entry : s.saved) {
      auto current = ewmh.frame(entry.window);
      if (current && WindowGeometry::centreIn(*current, *s.area)) {
        ewmh.place(entry.window, WindowGeometry::map(*current, *s.area, to));
      }
    }
  }
  s.area = to;

  int count = 0;
  for (Window window : ewmh.clients()) {
    bool known = std::any_of(s.saved.begin(), s.saved.end(),
                             [&](const State::Saved& e) { return e.window == window; });
    if (known || !ewmh.ordinary(window) || ewmh.hidden(window)) continue;
    auto frame = ewmh.frame(window);
    if (!frame) continue;
    auto source = std::find_if(from.begin(), from.end(), [&](const Rect& area) {
      return WindowGeometry::centreIn(*frame, area);
    });
    if (source == from.end()) continue;
    s.saved.push_back({window, *frame});
    ewmh.place(window, WindowGeometry::map(*frame, *source, to));
    ++count;
  }
  x->sync();
  return count;
}

int Windows::back() {
  auto& s = *state_;
  auto saved = std::move(s.saved);
  s.saved.clear();
  s.area.reset();
  if (saved.empty()) return 0;
  if (XClient* x = s.client()) {
    Ewmh ewmh(*x);
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) ewmh.place(it->window, it->frame);
    x->sync();
  }
  return static_cast<int>(saved.size());
}

}  // namespace vorn::guard
