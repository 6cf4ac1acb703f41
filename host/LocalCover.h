// The picture the person at the machine sees while the privacy cover is up:
// one full-screen window per monitor that tells that the computer is in use
// remotely. The windows stay above the others, have no decorations and let
// all input through (the guard decides what local input may do). The agent
// leaves this process's kept-above windows out of the picture, so the viewer
// still sees the desktop beneath.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vorn {
class XConnection;
}

namespace vorn::host {

class LocalCover {
 public:
  virtual ~LocalCover() = default;

  // Puts the cover on every monitor (and on monitors added later) with these
  // lines, the first one large; updates the text when already shown. False,
  // with `reason()` saying why, when the cover cannot be shown as it must be.
  virtual bool show(const std::vector<std::string>& lines) = 0;
  virtual void hide() = 0;
  virtual bool shown() const = 0;
  // Why the last show() failed: "no-display" or "no-window-manager".
  virtual std::string reason() const = 0;
};

// The X11 backend on the process's X connection (which must outlive the
// cover), served by the GLib main loop. Without a connection, or once the
// server is gone, show() fails with "no-display".
std::unique_ptr<LocalCover> makeX11LocalCover(XConnection* connection);

}  // namespace vorn::host
