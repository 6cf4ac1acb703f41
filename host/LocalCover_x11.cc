// LocalCover on X11: an EWMH full-screen, kept-above, undecorated window per
// RandR monitor with an empty input shape, drawn with cairo and pango.
#include "LocalCover.h"

#include "vorn/x11_connection.h"
#include "vorn/x11_display_id.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace vorn::host {
namespace {

// Background and text colours (RGB, 0..1).
constexpr double kBackground[3] = {0.09, 0.16, 0.33};
constexpr double kText[3] = {0.95, 0.96, 0.98};

// One cover window and its last known size; draw sizes the cairo surface and the text from width
// and height.
struct CoverWindow {
  Window window = 0;
  int width = 0, height = 0;
};

// Served by the process's one X connection (errors of requests on windows
// that went away meanwhile are expected: the connection's trap keeps them).
class X11LocalCover final : public LocalCover {
 public:
  explicit X11LocalCover(XConnection* x) : x_(x) {}

  // Handlers are removed first so no X event reaches a half-destroyed cover. Windows are destroyed
  // only while the server is still there, since a lost connection has taken them already.
  ~X11LocalCover() override {
    if (!x_) return;
    for (auto id : handlers_) x_->removeHandler(id);
    if (display_ && !x_->lost()) {
      destroyWindows(windows_);
      XFlush(display_);
    }
  }

  bool show(const std::vector<std::string>& lines) override {
    // Stored before anything else so windows drawn now, on Expose or after a monitor change all
    // show the new text.
    lines_ = lines;
    if (!open()) return false;
    // New windows are not drawn here but on their first Expose; existing ones are repainted at
    // once with the new lines.
    if (windows_.empty()) {
      windows_ = createWindows();
    } else {
      for (auto& cover : windows_) draw(cover);
    }
    XFlush(display_);
    // The windows stay up when no window manager is found, so shown() is true although show()
    // returned false.
    if (!windowManager()) {
      reason_ = "no-window-manager";
      return false;
    }
    reason_.clear();
    return !windows_.empty();
  }

  void hide() override {
    // With the server gone its windows are gone too; only the list is forgotten.
    if (!display_ || x_->lost()) {
      windows_.clear();
      return;
    }
    destroyWindows(windows_);
    windows_.clear();
    XFlush(display_);
  }

  bool shown() const override { return !windows_.empty(); }
  std::string reason() const override { return reason_; }

 private:
  bool open() {
    if (!x_ || x_->lost()) {
      windows_.clear();  // Gone with the server.
      reason_ = "no-display";
      return false;
    }
    // Set-up runs once: display_ doubles as the flag, so the three handlers are registered a
    // single time.
    if (display_) return true;
    display_ = x_->display();
    root_ = DefaultRootWindow(display_);
    int base = 0, error = 0;
    fixes_ = XFixesQueryExtension(display_, &base, &error);
    handlers_.push_back(x_->addHandler([this](XEvent& event) { handle(event); }));
    handlers_.push_back(x_->addMonitorHandler([this] { monitorsChanged(); }));
    // Once the server is lost the list is emptied, and every later show() fails in open() with
    // "no-display".
    handlers_.push_back(x_->addLostHandler([this] { windows_.clear(); }));
    return true;
  }

  // An EWMH window manager is running: without one nothing keeps the cover
  // above newly raised windows.
  bool windowManager() {
    Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Only the root property holding one window is checked; the window it names is not looked at.
    bool found = XGetWindowProperty(display_, root_, check, 0, 1, False, XA_WINDOW, &type, &format,
                                    &count, &after, &data) == Success &&
                 data && count == 1;
    if (data) XFree(data);
    return found;
  }

  std::vector<CoverWindow> createWindows() {
    std::vector<CoverWindow> made;
    auto monitors = x11::monitors(display_);
    if (monitors.empty()) {
      XWindowAttributes attributes;
      XGetWindowAttributes(display_, root_, &attributes);
      // When RandR lists no monitor, one entry sized from the root window's attributes covers the
      // whole screen.
      monitors.push_back({0, "", true, 0, 0, attributes.width, attributes.height, 0, 0, {}});
    }
    // Asked once per batch, so every window of a set is made with the same override-redirect
    // choice.
    const bool managed = windowManager();
    for (auto& monitor : monitors) {
      made.push_back(createWindow(monitor.x, monitor.y, monitor.width, monitor.height, managed));
    }
    return made;
  }

  CoverWindow createWindow(int x, int y, int width, int height, bool managed) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    // Expose drives drawing, and StructureNotify brings the ConfigureNotify that keeps the stored
    // size current.
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    // Without a window manager the server itself keeps such a window as placed.
    attributes.override_redirect = managed ? False : True;
    Window window =
        XCreateWindow(display_, root_, x, y, width, height, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWEventMask | CWOverrideRedirect, &attributes);
    XStoreName(display_, window, "This computer is in use remotely");
    XClassHint hint{const_cast<char*>("vorn-cover"), const_cast<char*>("Vorn")};
    XSetClassHint(display_, window, &hint);
    // Never takes the keyboard focus from the window the viewer types into.
    XWMHints wmHints{};
    wmHints.flags = InputHint;
    wmHints.input = False;
    XSetWMHints(display_, window, &wmHints);
    XSizeHints sizeHints{};
    sizeHints.flags = USPosition | USSize;
    sizeHints.x = x, sizeHints.y = y, sizeHints.width = width, sizeHints.height = height;
    XSetWMNormalHints(display_, window, &sizeHints);

    auto atom = [this](const char* name) { return XInternAtom(display_, name, False); };
    // Format-32 properties are passed to Xlib as longs, hence long rather than pid_t.
    long pid = getpid();
    XChangeProperty(display_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    // Above and full-screen keep the cover over everything on its monitor; skip-taskbar,
    // skip-pager and sticky keep it out of lists and on every desktop.
    Atom states[] = {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_FULLSCREEN"),
                     atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER"),
                     atom("_NET_WM_STATE_STICKY")};
    XChangeProperty(display_, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 5);
    // Motif hints: no decorations.
    long motif[5] = {2 /* decorations */, 0, 0, 0, 0};
    XChangeProperty(display_, window, atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"), 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
    // Without XFixes no input shape is set, and the window takes the clicks over its area.
    if (fixes_) {
      // An empty input shape: every click and scroll goes to what lies beneath.
      XserverRegion empty = XFixesCreateRegion(display_, nullptr, 0);
      XFixesSetWindowShapeRegion(display_, window, ShapeInput, 0, 0, empty);
      XFixesDestroyRegion(display_, empty);
    }
    XMapRaised(display_, window);
    return {window, width, height};
  }

  void destroyWindows(const std::vector<CoverWindow>& windows) {
    for (auto& cover : windows) XDestroyWindow(display_, cover.window);
  }

  void draw(CoverWindow& cover) {
    cairo_surface_t* surface = cairo_xlib_surface_create(
        display_, cover.window, DefaultVisual(display_, DefaultScreen(display_)), cover.width,
        cover.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, kBackground[0], kBackground[1], kBackground[2]);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, kText[0], kText[1], kText[2]);
    // The text block starts 38% down; each line is centred inside a band 80% wide that begins 10%
    // from the left.
    double y = cover.height * 0.38;
    for (size_t i = 0; i < lines_.size(); ++i) {
      PangoLayout* layout = pango_cairo_create_layout(cr);
      // Pixel sizes follow the window height: at 1080 pixels the first line is 49 and the others
      // 22; small windows keep 16 and 11.
      int size = i == 0 ? std::max(16, cover.height / 22) : std::max(11, cover.height / 48);
      PangoFontDescription* font = pango_font_description_new();
      pango_font_description_set_family(font, "Sans");
      pango_font_description_set_weight(font, i == 0 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
      pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
      pango_layout_set_font_description(layout, font);
      pango_font_description_free(font);
      pango_layout_set_width(layout, static_cast<int>(cover.width * 0.8) * PANGO_SCALE);
      pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      pango_layout_set_text(layout, lines_[i].c_str(), -1);
      int textWidth = 0, textHeight = 0;
      pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
      cairo_move_to(cr, cover.width * 0.1, y);
      pango_cairo_show_layout(cr, layout);
      // The next line starts below this one's wrapped height plus a gap of 0.8 times the font
      // size.
      y += textHeight + size * 0.8;
      g_object_unref(layout);
    }
    cairo_destroy(cr);
    // Flushing before destroy pushes cairo's pending drawing to the X server.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
  }

  void handle(XEvent& event) {
    // count 0 marks the last Expose of a series, so each window is redrawn once per exposure
    // rather than once per rectangle.
    if (event.type == Expose && event.xexpose.count == 0) {
      for (auto& cover : windows_) {
        if (cover.window == event.xexpose.window) draw(cover);
      }
      XFlush(display_);
    } else if (event.type == ConfigureNotify) {
      for (auto& cover : windows_) {
        if (cover.window != event.xconfigure.window) continue;
        cover.width = event.xconfigure.width;
        cover.height = event.xconfigure.height;
      }
    }
  }

  void monitorsChanged() {
    // Nothing to redo while hidden; a later show() builds windows for the monitors of that time.
    if (windows_.empty()) return;
    // The new set goes up before the old one comes down: no gap.
    auto old = std::move(windows_);
    windows_ = createWindows();
    destroyWindows(old);
    XFlush(display_);
  }

  // May be null; then every show() fails with "no-display".
  XConnection* x_;
  // Ids from the three add*Handler calls in open(), removed by the destructor.
  std::vector<XConnection::HandlerId> handlers_;
  Display* display_ = nullptr;
  Window root_ = 0;
  bool fixes_ = false;
  std::vector<CoverWindow> windows_;
  std::vector<std::string> lines_;
  std::string reason_;
};

}  // namespace

std::unique_ptr<LocalCover> makeX11LocalCover(XConnection* connection) {
  return std::make_unique<X11LocalCover>(connection);
}

}  // namespace vorn::host
