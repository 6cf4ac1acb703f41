/*
 * Keeps the guard's input block and the local cover window in step, driven by viewer commands,
 * guard reports and guard restarts. Five flags record the viewer's wish, the guard's confirmation,
 * a pending lock, a failed lock and an interrupted guard. covered() holds while any of the first
 * four is set, and the window comes down only once none is. Commands leave through the toGuard and
 * toViewer callbacks, and guard replies come back through fromGuard.
 */
#include "Protection.h"

namespace vorn::host {

namespace {
constexpr const char* kHeadline = "This computer is in use remotely";
constexpr const char* kLockFailed =
    "The screen could not be locked. This computer stays covered, and its keyboard and mouse "
    "stay blocked, until the remote viewer comes back.";
constexpr const char* kInterrupted = "Protection was interrupted and is being restored.";
}  // namespace

Protection::Protection(ProtectionOutputs outputs) : out_(std::move(outputs)) {}

// since_ is read from the clock only the first time and kept until the window is lowered. With a
// clock giving "14:05", every later status reads "A remote viewer is working on it since 14:05."
bool Protection::showWindow(const std::string& status) {
  if (!out_.cover) return false;
  if (since_.empty() && out_.clock) since_ = out_.clock();
  std::vector<std::string> lines = {kHeadline};
  lines.push_back("A remote viewer is working on it" + (since_.empty() ? "" : " since " + since_) +
                  ". Local keyboard and mouse are paused.");
  if (!status.empty()) lines.push_back(status);
  return out_.cover->show(lines);
}

void Protection::coverAsked(bool on) {
  if (on) {
    wanted_ = true;
    showWindow("");
    out_.toGuard({{"op", "cover"}, {"on", true}});
    return;
  }
  // Clearing leaving_ and lockFailed_ here lets the viewer's own "off" end a pending or failed
  // lock.
  wanted_ = false;
  leaving_ = false;
  lockFailed_ = false;
  // The window stays until the guard confirms (see fromGuard).
  out_.toGuard({{"op", "cover"}, {"on", false}});
}

// Any flag still set keeps the window up, so a guard "off" that arrives while a lock is pending
// leaves it shown.
void Protection::lowerWhenConfirmed() {
  if (out_.cover && !covered()) {
    out_.cover->hide();
    since_.clear();
  }
}

std::optional<Json> Protection::fromGuard(const Json& message) {
  auto type = JsonLine::string(message, "type");
  if (!type) return message;
  if (*type == "cover") {
    guardCovering_ = JsonLine::boolean(message, "on").value_or(false);
    Json shown = message;
    if (guardCovering_) {
      if (interrupted_) {
        interrupted_ = false;
        out_.toViewer({{"type", "protection"}, {"state", "restored"}});
        if (out_.cover && out_.cover->shown()) showWindow(lockFailed_ ? kLockFailed : "");
      }
      bool screen = out_.cover && out_.cover->shown() && out_.cover->reason().empty();
      shown["screen"] = screen;
      if (!screen) shown["screenReason"] = out_.cover ? out_.cover->reason() : "unavailable";
    } else {
      lowerWhenConfirmed();
      shown["screen"] = false;
    }
    return shown;
  }
  // A lock reply counts only while waiting after viewerLeft. Otherwise it goes to the viewer
  // untouched.
  if (*type == "lock" && leaving_) {
    leaving_ = false;
    if (JsonLine::boolean(message, "ok").value_or(false)) {
      // Locked: now the cover may come down, once the guard says so.
      wanted_ = false;
      out_.toGuard({{"op", "cover"}, {"on", false}});
    } else {
      lockFailed_ = true;
      showWindow(kLockFailed);
      out_.toViewer({{"type", "protection"}, {"state", "lock-failed"}});
    }
  }
  return message;
}

void Protection::viewerLeft() {
  if (!covered()) return;
  if (lockFailed_) return;  // Stays as it is: covered, blocked, and saying so.
  leaving_ = true;
  out_.toGuard({{"op", "lock"}});
}

std::optional<Json> Protection::stateForNewViewer() const {
  if (!covered()) return std::nullopt;
  Json cover = {{"type", "cover"}, {"on", true}, {"tap", guardCovering_}};
  cover["screen"] = out_.cover && out_.cover->shown() && out_.cover->reason().empty();
  return Json{{"type", "guard"}, {"message", cover}};
}

void Protection::guardEnded() {
  if (!covered()) return;
  guardCovering_ = false;
  interrupted_ = true;
  if (out_.cover && out_.cover->shown()) showWindow(kInterrupted);
  out_.toViewer({{"type", "protection"}, {"state", "interrupted"}});
}

void Protection::guardStarted() {
  if (!interrupted_) return;
  // A guard that starts has no cover of its own: put it back.
  out_.toGuard({{"op", "cover"}, {"on", true}});
  // Where no cover window hides the screen from the person at it, locking does.
  const bool window = out_.cover && out_.cover->shown();
  // leaving_ still set means no lock reply arrived, so the new guard is asked to lock again.
  if (leaving_ || !window) out_.toGuard({{"op", "lock"}});
}

}  // namespace vorn::host
