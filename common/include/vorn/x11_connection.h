// A process's connection to the X server, served by the GLib main loop (the
// default main context). Every call and every handler runs on that loop's
// thread. One per process: the parts of a program that draw, watch or grab
// on the main loop share it.
//
// Protocol errors on it never end the process (see vorn/x11_errors.h): read
// them with sync(). A lost server ends the connection's service, not the
// process: the lost handlers hear of it once, on the loop, and from then on
// no handler runs and display() must not be used.
#pragma once

#include <functional>
#include <memory>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;
typedef struct _GSource GSource;

namespace vorn {

class XConnection {
 public:
  // Opens $DISPLAY; nothing when the server cannot be reached.
  static std::unique_ptr<XConnection> open();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display() const { return display_; }
  unsigned long root() const;
  bool lost() const { return lost_; }

  // Handlers stay until removed with their id; one may remove itself or
  // another while it runs. Owners remove theirs before they go.
  using HandlerId = unsigned;
  // Sees every event that arrives.
  HandlerId addHandler(std::function<void(XEvent&)> handler);
  // Runs once after each batch of events that changed the monitors (RandR),
  // once Xlib's idea of the screen is up to date.
  HandlerId addMonitorHandler(std::function<void()> handler);
  // Runs once when the server is gone.
  HandlerId addLostHandler(std::function<void()> handler);
  void removeHandler(HandlerId id);

  // Handles what is already queued (after a request that waited for a reply).
  void drain();
  // Waits until the server handled every request; false when any request
  // since the last sync() failed.
  bool sync();

 private:
  explicit XConnection(Display* display);
  static void exitHandler(Display* display, void* self);
  enum class Kind { Event, Monitors, Lost };
  HandlerId add(Kind kind, std::function<void(XEvent&)> event, std::function<void()> notice);
  // Each handler of that kind registered now and still registered when its turn comes.
  void run(Kind kind, XEvent* event);
  void selectMonitorChanges();

  struct Handler {
    HandlerId id;
    Kind kind;
    std::function<void(XEvent&)> event;
    std::function<void()> notice;
  };

  Display* display_;
  GSource* source_ = nullptr;
  std::vector<Handler> handlers_;
  HandlerId nextId_ = 1;
  int randrBase_ = -1;  // Event base once monitor changes are selected.
  bool lost_ = false, lostTold_ = false;
};

}  // namespace vorn
