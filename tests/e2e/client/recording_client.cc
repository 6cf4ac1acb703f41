// vorn-recording-client: a small X client for the browser tests. It maps a
// window at the given root rectangle, takes the keyboard focus and prints
// every key and button event it receives as one JSON object per line on
// stdout, so a test in another language can see what reached the desktop.
//
//   vorn-recording-client X Y W H
//
// The first line is {"ready":true,"window":ID,...}; it ends when stdin closes.
// The window changes colour ten times a second so a screen capture always has
// new pictures to send.
#include "RecordingWindow.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using vorn::test::RecordedEvent;
using vorn::test::RecordingWindow;

namespace {

const char* kindName(RecordedEvent::Kind kind) {
  switch (kind) {
    case RecordedEvent::Kind::keyPress:
      return "keyPress";
    case RecordedEvent::Kind::keyRelease:
      return "keyRelease";
    case RecordedEvent::Kind::buttonPress:
      return "buttonPress";
    case RecordedEvent::Kind::buttonRelease:
      return "buttonRelease";
    case RecordedEvent::Kind::motion:
      return "motion";
  }
  return "?";
}

void print(const nlohmann::json& line) {
  std::fputs((line.dump() + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool parse(const char* text, int& out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (!end || *end || value < -32768 || value > 65535) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int x = 0, y = 0, w = 0, h = 0;
  if (argc != 5 || !parse(argv[1], x) || !parse(argv[2], y) || !parse(argv[3], w) ||
      !parse(argv[4], h) || w <= 0 || h <= 0) {
    std::fprintf(stderr, "usage: vorn-recording-client X Y W H\n");
    return 2;
  }
  RecordingWindow::Options options;
  options.bounds = XRectangle{static_cast<short>(x), static_cast<short>(y),
                              static_cast<unsigned short>(w), static_cast<unsigned short>(h)};
  options.title = "vorn-recording-client";
  auto window = RecordingWindow::open(nullptr, options);
  if (!window) {
    std::fprintf(stderr, "vorn-recording-client: cannot open the window (is DISPLAY set?)\n");
    return 1;
  }

  // Painting goes over a connection of its own: the window's connection
  // belongs to its reading thread.
  Display* painter = XOpenDisplay(nullptr);
  GC gc = painter ? XCreateGC(painter, window->window(), 0, nullptr) : nullptr;
  unsigned tick = 0;
  nlohmann::json ready = {
      {"ready", true}, {"window", window->window()}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
  if (painter) {
    ready["rootW"] = DisplayWidth(painter, DefaultScreen(painter));
    ready["rootH"] = DisplayHeight(painter, DefaultScreen(painter));
  }
  print(ready);

  size_t printed = 0;
  for (;;) {
    if (gc && ++tick % 5 == 0) {
      unsigned shade = (tick / 5) % 32;
      XSetForeground(painter, gc, 0x204080 + ((shade * 4) << 16));  // 24-bit TrueColor
      XFillRectangle(painter, window->window(), gc, 0, 0, static_cast<unsigned>(w),
                     static_cast<unsigned>(h));
      XFlush(painter);
    }
    // Motion is left out: the tests look at what was pressed and where.
    auto events = window->events();
    for (; printed < events.size(); ++printed) {
      const RecordedEvent& e = events[printed];
      if (e.kind == RecordedEvent::Kind::motion) continue;
      nlohmann::json line = {{"kind", kindName(e.kind)}, {"x", e.x},         {"y", e.y},
                             {"rootX", e.rootX},         {"rootY", e.rootY}, {"state", e.state}};
      if (e.isButton()) line["button"] = e.button;
      if (e.isKey()) {
        line["keycode"] = e.keycode;
        line["keysym"] = e.keysym;
        line["text"] = e.text;
      }
      print(line);
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 20) > 0) {
      char buffer[256];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  if (gc) XFreeGC(painter, gc);
  if (painter) XCloseDisplay(painter);
  return 0;
}
