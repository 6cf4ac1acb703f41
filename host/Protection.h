// The parent's side of the privacy cover: the guard blocks local input, this
// process shows the local cover window (LocalCover), and the two must never
// leave the machine open between them.
//
// - The cover window goes up when the viewer asks for the cover and comes down
//   only after the guard confirmed that its cover is off.
// - When the viewer leaves while covered, the screen is locked first; only a
//   confirmed lock lowers the cover. A failed lock keeps the cover and the
//   input block, and the cover window says so.
// - A guard that ends while covering is started again by its runner; the
//   cover is put back on the new guard (and the screen locked when no cover
//   window can be shown), and the viewer hears that protection was
//   interrupted and when it is restored.
//
// Messages to the viewer: the guard's "cover" reply gets "screen" (the cover
// window is shown) and, when not, "screenReason"; and {"type":"protection",
// "state":"interrupted"|"restored"|"lock-failed"}.
#pragma once

#include "LocalCover.h"
#include "vorn/json_line.h"

#include <functional>
#include <optional>
#include <string>

namespace vorn::host {

struct ProtectionOutputs {
  std::function<void(const Json&)> toGuard;
  std::function<void(const Json&)> toViewer;  // dropped by the caller when no viewer is there
  LocalCover* cover = nullptr;                // none: no cover window can be shown
  std::function<std::string()> clock = {};    // local time as the cover shows it ("14:05")
};

class Protection {
 public:
  explicit Protection(ProtectionOutputs outputs);
  void useCover(LocalCover* cover, std::function<std::string()> clock) {
    out_.cover = cover;
    out_.clock = std::move(clock);
  }

  // The viewer's "cover" command.
  void coverAsked(bool on);
  // A guard report; returns what the viewer should see of it (nothing: drop).
  std::optional<Json> fromGuard(const Json& message);
  // The viewer went away: lock, then lower.
  void viewerLeft();
  // What a newly joined viewer must know (the cover's state while it is up).
  std::optional<Json> stateForNewViewer() const;
  void guardStarted();
  void guardEnded();

  // The cover is up or being held up (the guard's or the window's).
  bool covered() const { return wanted_ || guardCovering_ || leaving_ || lockFailed_; }

 private:
  bool showWindow(const std::string& status);
  void lowerWhenConfirmed();

  ProtectionOutputs out_;
  bool wanted_ = false;         // The viewer wants the cover up.
  bool guardCovering_ = false;  // The guard confirmed its cover is up.
  bool leaving_ = false;        // The viewer left; waiting for the lock.
  bool lockFailed_ = false;     // The lock did not take; the cover stays.
  bool interrupted_ = false;    // The guard ended while covering.
  std::string since_;
};

}  // namespace vorn::host
