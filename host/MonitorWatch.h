// The local monitors a viewer may choose to watch, kept up to date.
//
// The list is JSON because it only travels on to the viewer and back to the
// switchboard: an array of {"id", "name", "x", "y", "w", "h", "primary"}, the
// main monitor first, ids as every Vorn program names displays (the agent
// captures and the input helper aims by the same id).
#pragma once

#include "vorn/json_line.h"

#include <functional>
#include <memory>

namespace vorn {
class XConnection;
}

namespace vorn::host {

class MonitorWatch {
 public:
  virtual ~MonitorWatch() = default;
  // The current list; empty once the display server is gone.
  virtual Json monitors() const = 0;
};

// Watches RandR on the process's X connection (which must outlive the watch)
// from the GLib main loop and calls `changed` with the new list whenever it
// differs from the last one (also with an empty list when the connection is
// lost). Nothing when there is no display to watch (no connection, no RandR).
std::unique_ptr<MonitorWatch> makeX11MonitorWatch(XConnection* connection,
                                                  std::function<void(const Json&)> changed);

}  // namespace vorn::host
