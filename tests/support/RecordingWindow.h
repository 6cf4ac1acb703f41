// A real X client for tests: a window that records the key, button and motion
// events it receives, decoded the way an ordinary client decodes them.
//
// The window reads its own connection on a background thread so that each
// event is looked up against the keymap current at its arrival (a client that
// falls behind would decode remapped keys against a later keymap).
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {

struct RecordedEvent {
  enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion };
  Kind kind = Kind::motion;
  int x = 0, y = 0;          // Relative to the window.
  int rootX = 0, rootY = 0;  // Root-window pixels.
  unsigned state = 0;        // Modifier and button mask just before the event.
  unsigned button = 0;       // X button number of button events.
  unsigned keycode = 0;
  KeySym keysym = 0;  // As XLookupString resolves it (modifiers applied).
  std::string text;   // UTF-8 of the key's character; empty for keys without one.
  unsigned long time = 0;

  bool isKey() const { return kind == Kind::keyPress || kind == Kind::keyRelease; }
  bool isButton() const { return kind == Kind::buttonPress || kind == Kind::buttonRelease; }
};

class RecordingWindow {
 public:
  struct Options {
    // Override-redirect windows bypass the window manager; managed ones get
    // decorated and placed by it.
    bool overrideRedirect = true;
    // Window geometry in root pixels; the whole root window when absent.
    std::optional<XRectangle> bounds;
    // Raise the window and give it the keyboard focus once mapped.
    bool takeFocus = true;
    std::string title = "vorn-recording-window";
  };

  // Opens its own connection (nullptr: $DISPLAY), creates and maps the window
  // and starts recording. Nothing when the display or window is unavailable.
  static std::unique_ptr<RecordingWindow> open(const char* displayName, Options options);
  static std::unique_ptr<RecordingWindow> open(const char* displayName = nullptr) {
    return open(displayName, Options{});
  }

  ~RecordingWindow();
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  Window window() const { return window_; }

  std::vector<RecordedEvent> events() const;
  void clear();

  // Waits until `done` holds for the recorded events or the timeout passes;
  // returns whether it held.
  bool waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Waits until no event has arrived for `quiet` (at most `limit`) and returns
  // what was recorded.
  std::vector<RecordedEvent> settle(
      std::chrono::milliseconds quiet = std::chrono::milliseconds(300),
      std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The text of all key presses so far, in order.
  std::string typedText() const;

 private:
  RecordingWindow() = default;
  void run();
  void record(XEvent& event);

  Display* display_ = nullptr;
  Window window_ = 0;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::chrono::steady_clock::time_point lastArrival_;
};

}  // namespace vorn::test
