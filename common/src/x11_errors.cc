/*
 * Keeps a process-wide list of trapped displays, each with an error flag, behind one mutex. Xlib's
 * process-wide error and I/O error handlers become recordError and handleLoss, which act only for
 * listed displays and pass others to the handlers they replaced. noErrorsSince reads and clears a
 * display's flag after a round trip.
 */
#include "vorn/x11_errors.h"

#include <X11/Xlib.h>

#include <mutex>
#include <utility>
#include <vector>

namespace vorn::x11 {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<Display*, bool>> displays;  // Connection, "an error happened".
  XErrorHandler chained = nullptr;
  XIOErrorHandler chainedIo = nullptr;
};

Registry& registry() {
  static Registry* instance = new Registry;  // Lives past static destruction.
  return *instance;
}

// With the registry locked.
std::pair<Display*, bool>* find(Registry& r, Display* display) {
  for (auto& entry : r.displays) {
    if (entry.first == display) return &entry;
  }
  return nullptr;
}

int recordError(Display* display, XErrorEvent* event) {
  XErrorHandler chained = nullptr;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto* entry = find(r, display)) {
      entry->second = true;
      return 0;
    }
    chained = r.chained;
  }
  // The lock is released before the chained handler runs.
  return chained ? chained(display, event) : 0;
}

// Returning lets Xlib go on to the connection's exit handler.
int handleLoss(Display* display) {
  XIOErrorHandler chained = nullptr;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (find(r, display)) return 0;
    chained = r.chainedIo;
  }
  return chained ? chained(display) : 0;
}

// (Re)installs the handlers, keeping whichever were installed before: a
// library may have set its own since.
void installHandlers(Registry& r) {
  XErrorHandler previous = XSetErrorHandler(recordError);
  // Comparing with its own function keeps a repeated install from making recordError chain to
  // itself, which would recurse without end.
  if (previous != recordError) r.chained = previous;
  XIOErrorHandler previousIo = XSetIOErrorHandler(handleLoss);
  if (previousIo != handleLoss) r.chainedIo = previousIo;
}

}  // namespace

void trapErrors(Display* display) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  installHandlers(r);
  if (!find(r, display)) r.displays.emplace_back(display, false);
}

void releaseErrors(Display* display) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.displays, [display](auto& entry) { return entry.first == display; });
}

bool noErrorsSince(Display* display) {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    installHandlers(r);
  }
  // XSync runs without the lock, because errors it collects reach recordError, which takes the
  // same mutex.
  XSync(display, False);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto* entry = find(r, display);
  // An untrapped display reports no errors.
  if (!entry) return true;
  bool clean = !entry->second;
  entry->second = false;
  return clean;
}

}  // namespace vorn::x11
