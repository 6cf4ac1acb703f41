#include "XClient.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <mutex>

namespace vorn::guard {
namespace {

struct ErrorRegistry {
  std::mutex mutex;
  std::vector<std::pair<Display*, bool>> displays;  // Connection, "an error happened".
  XErrorHandler chained = nullptr;
};

ErrorRegistry& registry() {
  static ErrorRegistry* instance = new ErrorRegistry;  // Lives past static destruction.
  return *instance;
}

int recordError(Display* display, XErrorEvent* event) {
  XErrorHandler chained = nullptr;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [d, failed] : r.displays) {
      if (d == display) {
        failed = true;
        return 0;
      }
    }
    chained = r.chained;
  }
  return chained ? chained(display, event) : 0;
}

// (Re)installs the recording handler, keeping whoever was installed before.
void installHandler() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  XErrorHandler previous = XSetErrorHandler(recordError);
  if (previous != recordError) r.chained = previous;
}

}  // namespace

std::unique_ptr<XClient> XClient::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::unique_ptr<XClient>(new XClient(display));
}

XClient::XClient(Display* display) : display_(display) {
  installHandler();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.displays.emplace_back(display, false);
}

XClient::~XClient() {
  XCloseDisplay(display_);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.displays, [this](auto& entry) { return entry.first == display_; });
}

Atom XClient::atom(const char* name) const { return XInternAtom(display_, name, False); }

bool XClient::sync() {
  installHandler();
  XSync(display_, False);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [d, failed] : r.displays) {
    if (d == display_) {
      bool ok = !failed;
      failed = false;
      return ok;
    }
  }
  return true;
}

std::vector<long> XClient::longs(Window window, Atom property, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> result;
  if (XGetWindowProperty(display_, window, property, 0, 65536, False, type, &actualType, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    auto* values = reinterpret_cast<long*>(data);  // Xlib hands 32-bit items as longs.
    result.assign(values, values + count);
  }
  if (data) XFree(data);
  return result;
}

}  // namespace vorn::guard
