/*
 * Runs caret_window.py under /usr/bin/python3 as a child with two pipes: command lines go to its
 * stdin and answers come from its stdout. readLine() splits that stream at line feeds and keeps
 * any bytes past the first line in buffer_ for the next call. The window counts as ready only when
 * its first line is "ready" within 15 s. ask() allows 5 s per answer.
 */
#include "GtkTestWindow.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn::guard::testing {

GtkTestWindow::GtkTestWindow() {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[0]), close(toChild[1]), close(fromChild[0]), close(fromChild[1]);
    // The system Python: python3-gi belongs to it.
    execl("/usr/bin/python3", "python3", GUARD_TEST_DIR "/caret_window.py",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  ready_ = readLine(15000) == "ready";
}

GtkTestWindow::~GtkTestWindow() {
  if (in_ >= 0) {
    ssize_t ignored = write(in_, "quit\n", 5);
    (void)ignored;
    close(in_);
  }
  // After "quit" and a closed stdin, the child gets up to 100 checks 10 ms apart (about 1 s) to
  // exit, and is then killed with SIGKILL and reaped.
  if (pid_ > 0) {
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(10000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) close(out_);
}

std::optional<std::string> GtkTestWindow::ask(const std::string& command) {
  const std::string line = command + "\n";
  // A short or failed write returns nothing without waiting for an answer.
  if (write(in_, line.data(), line.size()) != ssize_t(line.size())) return std::nullopt;
  return readLine(5000);
}

std::optional<std::string> GtkTestWindow::readLine(int timeoutMs) {
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    pollfd fd{out_, POLLIN, 0};
    // A timeout or poll error returns nothing; bytes already read stay in buffer_.
    if (poll(&fd, 1, timeoutMs) <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, size_t(n));
  }
}

}  // namespace vorn::guard::testing
