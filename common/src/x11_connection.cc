/*
 * Serves one X connection from the default GLib main context. A custom source wakes when the
 * socket is readable or Xlib already holds events, and its dispatch calls drain(), which reads
 * every pending event, updates Xlib's RandR screen data, hands each event to the event handlers,
 * then runs the monitor handlers once and, after a loss, the lost handlers once. Loss is learned
 * only through exitHandler setting lost_, which drain() and run() check after each event and
 * handler.
 */
#include "vorn/x11_connection.h"

#include "vorn/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <glib.h>

#include <algorithm>

namespace vorn {

std::unique_ptr<XConnection> XConnection::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::unique_ptr<XConnection>(new XConnection(display));
}

namespace {

// A source that fires when the socket is readable and also when Xlib already
// holds events read during a round trip (which leave the socket quiet).
struct XSource {
  GSource base;
  XConnection* connection;
  gpointer tag;
};

gboolean prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  auto* connection = reinterpret_cast<XSource*>(source)->connection;
  // XQLength counts events Xlib already read, for example while waiting for a reply; polling the
  // socket alone would miss them.
  return connection->lost() || XQLength(connection->display()) > 0;
}

gboolean check(GSource* source) {
  auto* x = reinterpret_cast<XSource*>(source);
  return x->connection->lost() || XQLength(x->connection->display()) > 0 ||
         (g_source_query_unix_fd(source, x->tag) & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0;
}

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
  auto* connection = reinterpret_cast<XSource*>(source)->connection;
  connection->drain();
  // A lost server leaves the socket readable for good.
  return connection->lost() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

GSourceFuncs xSourceFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

XConnection::XConnection(Display* display) : display_(display) {
  // Errors are trapped before any request goes out through this object, so none reaches Xlib's
  // fatal default handler.
  x11::trapErrors(display_);
  XSetIOErrorExitHandler(display_, &XConnection::exitHandler, this);
  source_ = g_source_new(&xSourceFuncs, sizeof(XSource));
  auto* x = reinterpret_cast<XSource*>(source_);
  x->connection = this;
  x->tag = g_source_add_unix_fd(source_, ConnectionNumber(display_), G_IO_IN);
  g_source_attach(source_, g_main_context_default());
}

XConnection::~XConnection() {
  // Destroyed first so dispatch cannot reach this object once it is gone; releaseErrors follows
  // XCloseDisplay, as x11_errors.h asks.
  g_source_destroy(source_);
  g_source_unref(source_);
  // A lost connection is left as it is: Xlib would only talk to a dead socket.
  if (!lost_) XCloseDisplay(display_);
  x11::releaseErrors(display_);
}

// Called by Xlib inside whichever call found the server gone; the handlers
// hear of it from drain(), outside Xlib.
void XConnection::exitHandler(Display*, void* self) {
  // Only sets the flag: drain() checks lost_ before each XPending, and dispatch then removes the
  // source.
  static_cast<XConnection*>(self)->lost_ = true;
}

unsigned long XConnection::root() const { return DefaultRootWindow(display_); }

XConnection::HandlerId XConnection::add(Kind kind, std::function<void(XEvent&)> event,
                                        std::function<void()> notice) {
  HandlerId id = nextId_++;
  handlers_.push_back({id, kind, std::move(event), std::move(notice)});
  return id;
}

XConnection::HandlerId XConnection::addHandler(std::function<void(XEvent&)> handler) {
  return add(Kind::Event, std::move(handler), nullptr);
}

XConnection::HandlerId XConnection::addMonitorHandler(std::function<void()> handler) {
  selectMonitorChanges();
  return add(Kind::Monitors, nullptr, std::move(handler));
}

XConnection::HandlerId XConnection::addLostHandler(std::function<void()> handler) {
  return add(Kind::Lost, nullptr, std::move(handler));
}

void XConnection::removeHandler(HandlerId id) {
  std::erase_if(handlers_, [id](const Handler& h) { return h.id == id; });
}

void XConnection::selectMonitorChanges() {
  // Once selected, later calls do nothing; without RandR randrBase_ stays -1 and monitor handlers
  // are kept but never run.
  if (randrBase_ >= 0 || lost_) return;
  int base = 0, error = 0;
  if (!XRRQueryExtension(display_, &base, &error)) return;
  randrBase_ = base;
  XRRSelectInput(display_, root(),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  XFlush(display_);
}

void XConnection::run(Kind kind, XEvent* event) {
  // Snapshots the ids, so a handler added during this pass waits for the next one and one removed
  // by an earlier handler is skipped. Example: with A and B registered, if A removes B then B does
  // not run, and if A adds C then C does not run this time.
  std::vector<HandlerId> ids;
  for (auto& h : handlers_) {
    if (h.kind == kind) ids.push_back(h.id);
  }
  for (HandlerId id : ids) {
    auto it = std::find_if(handlers_.begin(), handlers_.end(),
                           [id](const Handler& h) { return h.id == id; });
    if (it == handlers_.end()) continue;  // Removed by an earlier handler.
    if (kind == Kind::Event) {
      auto handler = it->event;  // Survives its own removal.
      handler(*event);
    } else {
      auto handler = it->notice;
      handler();
    }
    // After a loss, no further event or monitor handler runs in this pass.
    if (lost_ && kind != Kind::Lost) return;
  }
}

void XConnection::drain() {
  bool monitorsChanged = false;
  while (!lost_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (randrBase_ >= 0 &&
        (event.type == randrBase_ + RRScreenChangeNotify || event.type == randrBase_ + RRNotify)) {
      XRRUpdateConfiguration(&event);
      monitorsChanged = true;
    }
    run(Kind::Event, &event);
  }
  // Monitor handlers run once per drain, however many RandR events came in.
  if (monitorsChanged && !lost_) run(Kind::Monitors, nullptr);
  if (lost_ && !lostTold_) {
    lostTold_ = true;
    run(Kind::Lost, nullptr);
  }
}

// A lost connection reports failure without touching the display.
bool XConnection::sync() { return !lost_ && x11::noErrorsSince(display_); }

}  // namespace vorn
