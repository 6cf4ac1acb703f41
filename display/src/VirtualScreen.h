// The one virtual display slot of this process, on some display system.
//
// Guarantees every implementation gives:
//   - create() makes room for a display without showing it yet, or says why
//     it cannot: "unavailable" (no way to add a display), "mirrored" (display
//     mirroring is on) or "failed". It is called only when none exists.
//   - resize() shows the display at that size in pixels, at the origin with
//     the other displays moved as a block to its right, top-aligned, and
//     returns only once the size is in effect or it gave up (false; the
//     earlier size then stays).
//   - makeMain() makes it the main display and returns whether it is.
//   - release() puts back everything that create(), resize() and makeMain()
//     changed (the other displays' places, the main display, the screen
//     size) and forgets the display; harmless when there is none.
//   - While waiting, none of these runs other queued work of the process;
//     a wait gives up (as if the size did not take) once the predicate given
//     to stopWaitingWhen() holds.
//   - The gone handler runs on the caller's thread, between commands, when
//     the system ended the display on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "FitSize.h"

namespace vorn::display {

class VirtualScreen {
 public:
  virtual ~VirtualScreen() = default;

  // Whether this display system offers a way to add a display at all.
  virtual bool available() const = 0;
  virtual bool exists() const = 0;
  // The display id (the shared X11 display-id rule); 0 when none exists.
  virtual uint32_t id() const = 0;
  // The display's current size; nothing when none is shown.
  virtual std::optional<Size> bounds() const = 0;

  // Nothing on success, or the reason word.
  virtual std::optional<std::string> create() = 0;
  virtual bool resize(Size size) = 0;
  virtual bool makeMain() = 0;
  virtual void release() = 0;

  virtual void onGone(std::function<void()> handler) = 0;
  virtual void stopWaitingWhen(std::function<bool()> stop) { (void)stop; }
  // A descriptor that becomes readable when display events arrive; -1 when
  // there is none. processEvents() handles what arrived (and what earlier
  // requests queued) and calls the gone handler when the display ended.
  virtual int eventFd() const = 0;
  virtual void processEvents() = 0;
};

// The display on the X server named by $DISPLAY, through RandR. Never null:
// without a server it is simply not available.
std::unique_ptr<VirtualScreen> makeRandrScreen();

}  // namespace vorn::display
