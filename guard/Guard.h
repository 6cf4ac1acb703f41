// The guard's main object: privacy cover, lock, unlock, owner check, and the
// pasteboard commands. One instance; main thread only.
#pragma once

#include "CoverReports.h"
#include "InputCover.h"
#include "KeyPoster.h"
#include "OwnerCheck.h"
#include "Pasteboard.h"
#include "ScreenLock.h"
#include "vorn/dispatch.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::guard {

// The waits of lock and unlock.
struct GuardTiming {
  std::chrono::milliseconds lockFirstWait{1500};
  std::chrono::milliseconds lockSecondWait{5000};
  std::chrono::milliseconds lockPoll{100};
  std::chrono::milliseconds typingStart{300};
  std::chrono::milliseconds keyGap{30};
};

struct GuardParts {
  std::unique_ptr<InputCover> cover;
  std::unique_ptr<ScreenLock> screenLock;
  std::unique_ptr<KeyPoster> keys;
  std::unique_ptr<OwnerCheck> owner;
  std::unique_ptr<Pasteboard> pasteboard;  // may be null (tests)
  // The time local input reports are throttled by: the wall clock when null;
  // tests move it by hand.
  std::shared_ptr<ManualClock> clock;
};

class Guard : public std::enable_shared_from_this<Guard> {
 public:
  using LockDone = std::function<void(bool ok, std::optional<std::string> reason)>;
  using UnlockDone = std::function<void(const std::string& result)>;

  static std::shared_ptr<Guard> make(GuardParts parts, GuardTiming timing = {});

  bool covering() const { return covering_; }
  bool screenLocked() { return parts_.screenLock->locked(); }

  // Writes {"type":"cover","on":on,"tap":…}.
  void setCover(bool on);
  void wake();
  // Calls `done` exactly once, possibly before returning.
  void lock(LockDone done);
  // Calls `done` exactly once with "busy", "not_locked", "unsupported",
  // "sent" or "stopped". The password is kept only as key strokes while typing.
  void unlock(std::string password, UnlockDone done);
  // While covered, local input is let through for the authentication dialog
  // only as long as it is open.
  void verify(OwnerCheck::Done done);

  void watchPasteboard(bool on);
  void paste();
  // Clipboard text shared with the viewer (Pasteboard::setText, watchText).
  std::string setClipboardText(std::string text);
  void watchClipboardText(bool on);
  std::string setClipboardFiles(const std::vector<std::string>& paths);

  // Calls `changed` on each change of the lock state.
  void watchLock(std::function<void(bool locked)> changed);

 private:
  Guard(GuardParts parts, GuardTiming timing);
  struct Typing;

  void blocked(LocalInput input);
  void waitLocked(std::chrono::milliseconds span, std::function<void(bool)> then);
  void typeNext(std::shared_ptr<Typing> typing);

  GuardParts parts_;
  GuardTiming timing_;
  bool covering_ = false;
  bool typing_ = false;
  CoverReports reports_;
};

}  // namespace vorn::guard
