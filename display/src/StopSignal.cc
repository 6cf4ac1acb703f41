/*
 * The handlers set an atomic flag and write one byte to a non-blocking pipe; install returns the
 * pipe's read end for a loop to watch.
 */
#include "StopSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace vorn::display::StopSignal {
namespace {

std::atomic<bool> stopRequested{false};
int wakeWrite = -1;

extern "C" void onStopSignal(int) {
  // errno is restored because write inside the handler may change it under the interrupted code.
  const int saved = errno;
  stopRequested.store(true);
  if (wakeWrite >= 0) {
    const char byte = 1;
    // A full pipe drops the byte without blocking, and the flag still records the stop.
    [[maybe_unused]] ssize_t ignored = write(wakeWrite, &byte, 1);
  }
  errno = saved;
}

}  // namespace

int install() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  wakeWrite = fds[1];
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  return fds[0];
}

bool requested() { return stopRequested.load(); }

}  // namespace vorn::display::StopSignal
