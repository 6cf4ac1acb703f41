/*
 * Creates a black window (the whole default screen unless bounds are given) on its own X
 * connection and records the key, button and motion events it receives. open connects, builds and
 * maps the window, waits for it to be mapped, then hands the connection to a thread running run(),
 * which feeds each event to record(). record appends to events_ under mutex_, stamps lastArrival_
 * and notifies changed_, which waitFor and settle wait on. The destructor wakes run through a pipe
 * and joins it before the display is closed.
 */
#include "RecordingWindow.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorn::test {

namespace {

// StructureNotifyMask delivers the MapNotify that open waits for; focus events arrive too but
// record drops them.
constexpr long kEventMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | StructureNotifyMask | FocusChangeMask;

// XIfEvent predicate; the window id arrives through XPointer as a pointer to a Window.
Bool isMapNotifyOf(Display*, XEvent* event, XPointer window) {
  return event->type == MapNotify && event->xmap.window == *reinterpret_cast<Window*>(window);
}

std::string utf8Of(KeySym keysym) {
  char buffer[16] = {};
  int length = xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(keysym), buffer, sizeof buffer);
  // The returned length counts the terminating NUL, so "a" gives 2 and 1 means an empty string.
  if (length <= 1) return {};  // Zero (no character) or just the terminator.
  std::string text(buffer);
  // Keys such as Return or BackSpace map to control characters; keep text printable.
  if (text.size() == 1 && (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7f)) {
    return {};
  }
  return text;
}

}  // namespace

std::unique_ptr<RecordingWindow> RecordingWindow::open(const char* displayName, Options options) {
  // The constructor is private, so make_unique cannot be used; every early nullptr return destroys
  // self, whose destructor frees the display and window while no thread runs yet.
  std::unique_ptr<RecordingWindow> self(new RecordingWindow());
  self->display_ = XOpenDisplay(displayName);
  if (!self->display_) return nullptr;
  Display* display = self->display_;
  Window root = DefaultRootWindow(display);

  XRectangle bounds{0, 0,
                    static_cast<unsigned short>(DisplayWidth(display, DefaultScreen(display))),
                    static_cast<unsigned short>(DisplayHeight(display, DefaultScreen(display)))};
  if (options.bounds) bounds = *options.bounds;

  XSetWindowAttributes attributes{};
  attributes.override_redirect = options.overrideRedirect ? True : False;
  attributes.event_mask = kEventMask;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  self->window_ = XCreateWindow(display, root, bounds.x, bounds.y, bounds.width, bounds.height, 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWEventMask | CWBackPixel, &attributes);
  if (!self->window_) return nullptr;
  XStoreName(display, self->window_, options.title.c_str());
  // What window lists and window managers identify a client by.
  char name[] = "vorn-recording-window", windowClass[] = "VornRecordingWindow";
  XClassHint classHint{name, windowClass};
  XSetClassHint(display, self->window_, &classHint);
  long pid = getpid();
  XChangeProperty(display, self->window_, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  // Mapping is awaited before the focus change, since an unviewable window cannot take the input
  // focus.
  XMapRaised(display, self->window_);
  XEvent mapped;
  XIfEvent(display, &mapped, isMapNotifyOf, reinterpret_cast<XPointer>(&self->window_));
  if (options.takeFocus) XSetInputFocus(display, self->window_, RevertToParent, CurrentTime);
  // Sends the pending focus and property requests before the reader thread takes the connection
  // over.
  XSync(display, False);

  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return nullptr;
  self->wakeRead_ = pipeEnds[0];
  self->wakeWrite_ = pipeEnds[1];
  // Starts the quiet period that settle measures at the moment recording begins.
  self->lastArrival_ = std::chrono::steady_clock::now();
  // The raw pointer stays valid because the destructor joins the thread before any member goes
  // away.
  self->thread_ = std::thread([raw = self.get()] { raw->run(); });
  return self;
}

RecordingWindow::~RecordingWindow() {
  if (thread_.joinable()) {
    char stop = 0;
    (void)!write(wakeWrite_, &stop, 1);
    thread_.join();
  }
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
  if (display_) {
    if (window_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
}

void RecordingWindow::run() {
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  for (;;) {
    // Xlib may already have read events into its queue, which poll cannot see, so the queue is
    // drained before each poll.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      record(event);
    }
    fds[0].revents = fds[1].revents = 0;
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Any byte on the wake pipe ends the thread; a hangup or error on the connection does too.
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLHUP | POLLERR)) return;
  }
}

void RecordingWindow::record(XEvent& event) {
  RecordedEvent recorded;
  switch (event.type) {
    case MappingNotify:
      // Keeps Xlib's keymap current so later lookups decode against the new mapping; nothing is
      // recorded.
      XRefreshKeyboardMapping(&event.xmapping);
      return;
    case KeyPress:
    case KeyRelease: {
      recorded.kind =
          event.type == KeyPress ? RecordedEvent::Kind::keyPress : RecordedEvent::Kind::keyRelease;
      XKeyEvent& key = event.xkey;
      char ignored[32];
      KeySym keysym = NoSymbol;
      // Only the keysym is used, with modifiers applied; text comes from utf8Of, not from the
      // lookup buffer.
      XLookupString(&key, ignored, sizeof ignored, &keysym, nullptr);
      recorded.x = key.x;
      recorded.y = key.y;
      recorded.rootX = key.x_root;
      recorded.rootY = key.y_root;
      recorded.state = key.state;
      recorded.keycode = key.keycode;
      recorded.keysym = keysym;
      recorded.text = utf8Of(keysym);
      recorded.time = key.time;
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      recorded.kind = event.type == ButtonPress ? RecordedEvent::Kind::buttonPress
                                                : RecordedEvent::Kind::buttonRelease;
      XButtonEvent& button = event.xbutton;
      recorded.x = button.x;
      recorded.y = button.y;
      recorded.rootX = button.x_root;
      recorded.rootY = button.y_root;
      recorded.state = button.state;
      recorded.button = button.button;
      recorded.time = button.time;
      break;
    }
    case MotionNotify: {
      recorded.kind = RecordedEvent::Kind::motion;
      XMotionEvent& motion = event.xmotion;
      recorded.x = motion.x;
      recorded.y = motion.y;
      recorded.rootX = motion.x_root;
      recorded.rootY = motion.y_root;
      recorded.state = motion.state;
      recorded.time = motion.time;
      break;
    }
    default:
      return;
  }
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(recorded));
  lastArrival_ = std::chrono::steady_clock::now();
  changed_.notify_all();
}

std::vector<RecordedEvent> RecordingWindow::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void RecordingWindow::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool RecordingWindow::waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                              std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // done runs with mutex_ held, so it must not call events, clear or typedText (the mutex is not
  // recursive).
  return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

std::vector<RecordedEvent> RecordingWindow::settle(std::chrono::milliseconds quiet,
                                                   std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  // Counts the quiet period from this call at the earliest: with quiet 300 ms and the last event a
  // second ago, settle still waits 300 ms, and each new event pushes quietUntil later, up to the
  // limit.
  lastArrival_ = std::max(lastArrival_, std::chrono::steady_clock::now());
  for (;;) {
    auto quietUntil = lastArrival_ + quiet;
    auto now = std::chrono::steady_clock::now();
    if (now >= quietUntil || now >= deadline) return events_;
    changed_.wait_until(lock, std::min(quietUntil, deadline));
  }
}

std::string RecordingWindow::typedText() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& event : events_) {
    // Only presses contribute, so a key's text is not counted again on its release.
    if (event.kind == RecordedEvent::Kind::keyPress) text += event.text;
  }
  return text;
}

}  // namespace vorn::test
