// The guard's own connection to the X server, served by the main thread's GLib
// loop. Every call and every event handler runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;
typedef struct _GSource GSource;

namespace vorn::guard {

class XConnection {
 public:
  // Opens $DISPLAY; nothing when the server cannot be reached.
  static std::unique_ptr<XConnection> open();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display() const { return display_; }
  unsigned long root() const;

  // Sees every event that arrives; handlers are kept for the connection's life.
  void addHandler(std::function<void(XEvent&)> handler);
  // Handles what is already queued (after a request that waited for a reply).
  void drain();

 private:
  explicit XConnection(Display* display);

  Display* display_;
  GSource* source_ = nullptr;
  std::vector<std::function<void(XEvent&)>> handlers_;
};

}  // namespace vorn::guard
