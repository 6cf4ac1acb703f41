/*
 * Drives test input through a feeder over a Unix stream socket: each action becomes one text line
 * sent by command, which waits for one reply line. moveTo and typeText first open the X display to
 * read the screen size or the keymap. Moving transfers the socket and leaves -1 behind, and
 * destruction and move assignment send release-all before closing it.
 */
#include "vorn/test/LocalInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace vorn::test {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The absolute device spans 0..65535 over the whole screen; the server maps a
// valuator v to pixel floor(v * size / 65536), so aim at the pixel's middle.
double toValuator(int pixel, int size) {
  // Pixel 0 of 1920 gives about 17.07, which the server maps to floor(0.5) = 0; pixel 1919 gives
  // about 65518.9, which maps back to 1919.
  double v = (pixel + 0.5) * 65536.0 / size;
  return std::clamp(v, 0.0, 65535.0);
}

}  // namespace

LocalInput::LocalInput(const std::string& feederSocket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than sun_path so the zeroed struct keeps a terminating NUL; on any
  // failure fd_ stays unset and command returns empty.
  if (feederSocket.empty() || feederSocket.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, feederSocket.data(), feederSocket.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

LocalInput::LocalInput(LocalInput&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

LocalInput& LocalInput::operator=(LocalInput&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      releaseAll();
      close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

LocalInput::~LocalInput() {
  if (fd_ < 0) return;
  releaseAll();
  close(fd_);
}

std::string LocalInput::command(std::string_view line) {
  if (fd_ < 0) return {};
  std::string out(line);
  out += '\n';
  // Retries after partial sends and EINTR; MSG_NOSIGNAL turns a closed peer into an error instead
  // of a SIGPIPE.
  for (size_t sent = 0; sent < out.size();) {
    ssize_t n = send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    sent += static_cast<size_t>(n);
  }
  // Bytes after the first newline stay in pending_ for the next call, so replies split across
  // reads or packed into one read still pair up with their commands in order.
  while (pending_.find('\n') == std::string::npos) {
    char buffer[256];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    pending_.append(buffer, static_cast<size_t>(n));
  }
  auto newline = pending_.find('\n');
  std::string reply = pending_.substr(0, newline);
  pending_.erase(0, newline + 1);
  return reply;
}

bool LocalInput::keyDown(int keycode) { return ok("key " + std::to_string(keycode) + " down"); }
bool LocalInput::keyUp(int keycode) { return ok("key " + std::to_string(keycode) + " up"); }
bool LocalInput::tapKey(int keycode) { return keyDown(keycode) && keyUp(keycode); }
bool LocalInput::buttonDown(int button) { return ok("button " + std::to_string(button) + " down"); }
bool LocalInput::buttonUp(int button) { return ok("button " + std::to_string(button) + " up"); }
bool LocalInput::click(int button) { return buttonDown(button) && buttonUp(button); }
bool LocalInput::releaseAll() { return ok("release-all"); }
bool LocalInput::sync() { return ok("sync"); }

bool LocalInput::moveBy(double dx, double dy) {
  // NaN and infinity are refused before anything is sent.
  if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
  return ok("motion " + std::to_string(dx) + " " + std::to_string(dy));
}

bool LocalInput::moveTo(int x, int y) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  int width = DisplayWidth(display.get(), DefaultScreen(display.get()));
  int height = DisplayHeight(display.get(), DefaultScreen(display.get()));
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  return ok("abs " + std::to_string(toValuator(x, width)) + " " +
            std::to_string(toValuator(y, height)));
}

bool LocalInput::typeText(std::string_view text) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  const int shift = XKeysymToKeycode(display.get(), XK_Shift_L);
  for (char c : text) {
    // Stops at the first byte outside printable ASCII; characters already typed stay typed.
    if (c < 0x20 || c > 0x7e) return false;
    // Printable ASCII keysyms equal their character codes.
    KeySym keysym = static_cast<KeySym>(c);
    KeyCode keycode = XKeysymToKeycode(display.get(), keysym);
    if (keycode == 0) return false;
    // Level 0 is the unshifted symbol and level 1 the shifted one: where 'A' shares a key with
    // 'a', it is typed with Shift held, and a symbol at neither level is refused.
    bool needsShift = XkbKeycodeToKeysym(display.get(), keycode, 0, 0) != keysym;
    if (needsShift && XkbKeycodeToKeysym(display.get(), keycode, 0, 1) != keysym) return false;
    if (needsShift && !keyDown(shift)) return false;
    bool typed = tapKey(keycode);
    // Shift is released even when the tap failed, before that failure is returned.
    if (needsShift && !keyUp(shift)) return false;
    if (!typed) return false;
  }
  return true;
}

}  // namespace vorn::test
