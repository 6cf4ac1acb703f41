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

XConnection::XConnection(Display* display) : display_(display) {
  source_ = g_unix_fd_source_new(ConnectionNumber(display_), G_IO_IN);
  GUnixFDSourceFunc callback = [](int fd, GIOCondition condition, void* data) -> gboolean {
    return XConnection::onReadable(fd, condition, data);
  };
  // GLib's documented way to attach a typed callback to a unix-fd source.
  g_source_set_callback(source_, G_SOURCE_FUNC(callback), this, nullptr);
  g_source_attach(source_, g_main_context_default());
}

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
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    for (auto& handler : handlers_) handler(event);
  }
}

int XConnection::onReadable(int, unsigned, void* data) {
  static_cast<XConnection*>(data)->drain();
  return G_SOURCE_CONTINUE;
}

}  // namespace vorn::guard
