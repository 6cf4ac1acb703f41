/*
 * Test helpers. ClipboardOwner forks an xclip child that reads the data from a pipe on its stdin,
 * with stdout and stderr sent to /dev/null. It then polls its own display until the CLIPBOARD
 * owner differs from the one seen before the fork. The destructor sends SIGTERM and reaps the
 * child. fileUri percent-escapes each byte outside letters, digits and /-_.~.
 */
#include "ClipboardOwner.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace vorn::guard::testing {

ClipboardOwner::ClipboardOwner(const std::string& target, const std::string& data) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  // Read before the fork, so an owner that already held the clipboard is not taken for xclip.
  const Window before = XGetSelectionOwner(d, clipboard);
  int in[2];
  if (pipe(in) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-t", target.c_str(), "-i",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = write(in[1], data.data() + written, data.size() - written);
    if (n <= 0) break;
    written += size_t(n);
  }
  // xclip reads until end of input, so the write end must be closed before it can serve the data.
  close(in[1]);
  // Up to 300 checks 10 ms apart, about 3 s; owns_ stays false on timeout.
  for (int i = 0; i < 300 && !owns_; ++i) {
    Window now = XGetSelectionOwner(d, clipboard);
    owns_ = now != None && now != before;
    if (!owns_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(d);
}

ClipboardOwner::~ClipboardOwner() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::string fileUri(const std::string& path) {
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri.push_back(char(c));
    } else {
      char escape[4];
      // A space (0x20) becomes %20.
      snprintf(escape, sizeof escape, "%%%02X", c);
      uri += escape;
    }
  }
  return uri;
}

}  // namespace vorn::guard::testing
