/*
 * Ties the guard's X display into the default GLib main context. The constructor builds a custom
 * GSource that watches the connection's socket, and each dispatch drains every queued event to the
 * handlers in the order they were added. prepare and check also fire on events that Xlib already
 * holds, because a request that waits for a reply can read events into the queue and leave the
 * socket quiet.
 */
#include "XConnection.h"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <glib.h>

namespace vorn::guard {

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

// A timeout of -1 lets the poll block. Returning true skips the poll when events are already
// queued.
gboolean prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return XQLength(reinterpret_cast<XSource*>(source)->connection->display()) > 0;
}

gboolean check(GSource* source) {
  auto* x = reinterpret_cast<XSource*>(source);
  return XQLength(x->connection->display()) > 0 ||
         (g_source_query_unix_fd(source, x->tag) & G_IO_IN) != 0;
}

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<XSource*>(source)->connection->drain();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs xSourceFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

XConnection::XConnection(Display* display) : display_(display) {
  // The allocation is sizeof(XSource) and GSource is its first member, so the casts between
  // GSource* and XSource* hold.
  source_ = g_source_new(&xSourceFuncs, sizeof(XSource));
  auto* x = reinterpret_cast<XSource*>(source_);
  x->connection = this;
  x->tag = g_source_add_unix_fd(source_, ConnectionNumber(display_), G_IO_IN);
  g_source_attach(source_, g_main_context_default());
}

// The source is destroyed before the display is closed, so dispatch can no longer call drain() on
// a closed display.
XConnection::~XConnection() {
  g_source_destroy(source_);
  g_source_unref(source_);
  XCloseDisplay(display_);
}

unsigned long XConnection::root() const { return DefaultRootWindow(display_); }

void XConnection::addHandler(std::function<void(XEvent&)> handler) {
  handlers_.push_back(std::move(handler));
}

void XConnection::drain() {
  // XPending flushes and reads what the socket holds, so one dispatch also handles events that
  // arrived while handlers ran.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    for (auto& handler : handlers_) handler(event);
  }
}

}  // namespace vorn::guard
