/*
 * Keeps a mutex-guarded list of displays whose X protocol and I/O errors are dropped, and passes
 * errors of any other display to the handlers that were installed earlier. The first tolerate call
 * installs both process-wide handlers once and saves the earlier ones. After that, tolerate and
 * forget only add to or remove from the list.
 */
#include "capture/XErrors.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vorn::XErrors {

namespace {

std::mutex& registryLock() {
  static std::mutex lock;
  return lock;
}

std::vector<Display*>& registry() {
  static std::vector<Display*> displays;
  return displays;
}

XErrorHandler& previousHandler() {
  static XErrorHandler handler = nullptr;
  return handler;
}

XIOErrorHandler& previousIoHandler() {
  static XIOErrorHandler handler = nullptr;
  return handler;
}

bool registered(Display* display) {
  std::lock_guard<std::mutex> guard(registryLock());
  auto& displays = registry();
  return std::find(displays.begin(), displays.end(), display) != displays.end();
}

int handle(Display* display, XErrorEvent* event) {
  if (registered(display)) return 0;
  // Unregistered displays go to the earlier handler; if there was none, the error is dropped.
  if (auto previous = previousHandler()) return previous(display, event);
  return 0;
}

// Xlib's own handler ends the process. For our connections it returns, so
// that the connection's exit handler (XSetIOErrorExitHandler) decides.
int handleIo(Display* display) {
  if (registered(display)) return 0;
  if (auto previous = previousIoHandler()) return previous(display);
  return 0;
}

}  // namespace

void tolerate(Display* display) {
  static std::once_flag once;
  // call_once stops a second tolerate from saving our own handler as the earlier one, which would
  // make handle call itself.
  std::call_once(once, [] {
    previousHandler() = XSetErrorHandler(handle);
    previousIoHandler() = XSetIOErrorHandler(handleIo);
  });
  std::lock_guard<std::mutex> guard(registryLock());
  // Duplicates are pushed as well; forget removes every copy, so one forget undoes any number of
  // tolerate calls.
  registry().push_back(display);
}

void forget(Display* display) {
  std::lock_guard<std::mutex> guard(registryLock());
  auto& displays = registry();
  displays.erase(std::remove(displays.begin(), displays.end(), display), displays.end());
}

}  // namespace vorn::XErrors
