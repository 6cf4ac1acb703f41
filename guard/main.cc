// desktop-guard: privacy cover, lock and unlock, owner check, copied files,
// caret, window arrangement and display modes, driven by JSON lines on stdin.
#include "Emit.h"
#include "Frame.h"
#include "Guard.h"
#include "InputCover_x11.h"
#include "KeyPoster_xtest.h"
#include "OwnerCheck_polkit.h"
#include "ScreenLock_any.h"
#include "ScreenLock_dbus.h"
#include "ScreenLock_xscreensaver.h"
#include "Unavailable.h"
#include "vorn/dispatch.h"
#include "vorn/x11_connection.h"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace vorn;
using namespace vorn::guard;

namespace {

// Errors of requests on vanished devices or windows are expected; they must
// not end the process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The one way out: modes back, windows back, a covered screen locked, then
// exit. End of input and a termination signal both come here; whichever is
// first wins and the other finds the shutdown already under way.
void shutDownOnce(Frame* frame) {
  static bool started = false;
  if (started) return;
  started = true;
  frame->shutdown([] {
    std::fflush(stdout);
    std::_Exit(0);
  });
}

void readCommands(Frame* frame) {
  setThreadName("vorn.guard.stdin");
  JsonLine::LineReader reader(STDIN_FILENO);
  while (auto line = reader.next()) {
    MainQueue::shared().async([frame, line = std::move(*line)]() mutable {
      frame->handle(line);
      // The line may hold a password: wipe it once handled.
      explicit_bzero(line.data(), line.size());
    });
  }
  MainQueue::shared().async([frame] { shutDownOnce(frame); });
}

}  // namespace

int main() {
  // Keep the password out of core dumps.
  prctl(PR_SET_DUMPABLE, 0);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  XInitThreads();
  XSetErrorHandler(ignoreXError);
  MainQueue& main = MainQueue::shared();

  // Process-wide objects, living until exit.
  auto* windowQueue = new SerialQueue("vorn.windows");
  auto* windows = new Windows();
  auto* modes = new Modes();
  auto* caretWatch = new CaretWatch();

  std::unique_ptr<XConnection> x = XConnection::open();
  GuardParts parts;
  std::vector<std::unique_ptr<ScreenLock>> lockers;
  if (x) {
    // Nothing the guard protects is left without the server: end as Xlib
    // itself would, so that the parent sees it and starts another.
    x->addLostHandler([] {
      std::fprintf(stderr, "desktop-guard: lost the X server\n");
      std::exit(1);
    });
    parts.cover = makeX11InputCover(*x);
    parts.keys = makeXTestKeyPoster(*x);
    lockers.push_back(makeXScreensaverLock(*x));
  }
  bool accessibility = parts.cover && parts.keys;
  if (!parts.cover) parts.cover = std::make_unique<NoInputCover>();
  if (!parts.keys) parts.keys = std::make_unique<NoKeyPoster>();
  lockers.push_back(makeDBusScreenLock());
  parts.screenLock = makeAnyScreenLock(std::move(lockers), x.get());
  parts.owner = makePolkitOwnerCheck(x.get());
  parts.pasteboard = std::make_unique<Pasteboard>();
  auto guardian = Guard::make(std::move(parts));
  auto* keepX = x.release();  // serves the guard for the process's life
  (void)keepX;

  guardian->watchLock([](bool locked) { emit({{"type", "locked"}, {"on", locked}}); });

  auto* frame = new Frame({windowQueue, windows, modes, caretWatch, guardian});
  emit({{"type", "ready"}, {"locked", guardian->screenLocked()}, {"accessibility", accessibility}});

  // Ctrl-C on the parent, a service manager's stop or a closed terminal must
  // not leave the screen uncovered and unlocked, or a mode or windows changed.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          shutDownOnce(static_cast<Frame*>(data));
          return G_SOURCE_CONTINUE;
        },
        frame);
  }

  std::thread(readCommands, frame).detach();
  main.run();
  return 0;
}
