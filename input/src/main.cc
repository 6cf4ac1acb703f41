// desktop-input: the viewer's mouse and keyboard, relayed by the parent as one
// JSON command per line on standard input, posted as local X input.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>

#include "InputInjector.h"
#include "vorn/json_line.h"

namespace {

void dispatch(vorn::input::InputInjector& injector, std::string_view line) {
  auto message = vorn::JsonLine::parseObject(line);
  if (!message) return;
  auto kind = vorn::JsonLine::string(*message, "t");
  if (!kind) return;
  injector.handle(*kind, *message);
}

}  // namespace

int main() {
  // A parent that stops reading must not kill us before held keys are let go.
  std::signal(SIGPIPE, SIG_IGN);
  // Termination signals are taken between commands, so that held keys and
  // buttons are let go first.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  int stopSignals = signalfd(-1, &stops, SFD_CLOEXEC);

  auto send = [](const vorn::Json& report) {
    if (auto line = vorn::JsonLine::encodeLine(report)) vorn::JsonLine::writeAll(1, *line);
  };
  vorn::input::InputInjector injector(vorn::input::openX11InputDevice, send);
  send({{"type", "permissions"}, {"accessibility", injector.trusted()}});

  std::string pending;
  int stoppedBy = 0;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stopSignals, POLLIN, 0}};
    int timeout = -1;
    if (auto at = injector.wakeAt()) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*at - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    int ready = poll(fds, stopSignals >= 0 ? 2 : 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      injector.wake();
      continue;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(stopSignals, &info, sizeof info) == sizeof info) stoppedBy = info.ssi_signo;
      break;
    }
    char chunk[16384];
    ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      // A last line without its line feed still counts.
      if (!pending.empty()) dispatch(injector, pending);
      break;
    }
    pending.append(chunk, static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      dispatch(injector, std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
  }
  injector.releaseAll();
  if (stoppedBy != 0) {
    // End the way the signal would have ended us.
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    std::signal(stoppedBy, SIG_DFL);
    raise(stoppedBy);
  }
  return 0;
}
