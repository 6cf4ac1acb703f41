// desktop-display: gives the remote viewer a display of its own size.
// Commands arrive one JSON object per line on standard input; replies leave
// the same way on standard output.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>
#include <vorn/dispatch.h>
#include <vorn/json_line.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "Helper.h"
#include "StopSignal.h"
#include "VirtualScreen.h"

namespace {

using namespace vorn;
using namespace vorn::display;

void writeLine(const Json& message) {
  // Replies that cannot be serialised are skipped.
  if (auto line = JsonLine::encodeLine(message)) JsonLine::writeAll(STDOUT_FILENO, *line);
}

gboolean onDisplayEvents(gint, GIOCondition, gpointer data) {
  static_cast<VirtualScreen*>(data)->processEvents();
  return G_SOURCE_CONTINUE;
}

// Being told to stop ends the display like the end of input does: X keeps
// an output on after its client is gone, so the layout must be put back.
gboolean onStopSignal(gint, GIOCondition, gpointer data) {
  static_cast<Helper*>(data)->endOfInput();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  auto& main = MainQueue::shared();
  const int stopFd = StopSignal::install();
  // Also removes what a killed earlier instance left on the screen.
  std::unique_ptr<VirtualScreen> screen = makeRandrScreen();
  screen->stopWaitingWhen(StopSignal::requested);
  // Ends the process once the display is given back; the reader thread may
  // still be blocked on standard input, which the exit ends.
  Helper helper(*screen, writeLine, [] { std::_Exit(0); });
  screen->onGone([&helper] { helper.gone(); });

  helper.start();

  if (int fd = screen->eventFd(); fd >= 0) {
    g_unix_fd_add(fd, G_IO_IN, onDisplayEvents, screen.get());
  }

  // Ahead of queued commands, which a stop drops anyway.
  if (stopFd >= 0) {
    g_unix_fd_add_full(G_PRIORITY_HIGH, stopFd, G_IO_IN, onStopSignal, &helper, nullptr);
  }

  // Lines go to the main thread one by one; a command that waits does not
  // serve the main queue, so the next one waits until it has replied. Once
  // told to stop, the commands still queued are dropped.
  std::thread reader([&main, &helper, &screen] {
    setThreadName("vorn.display.stdin");
    JsonLine::LineReader lines(STDIN_FILENO);
    while (auto line = lines.next()) {
      main.async([&helper, &screen, text = std::move(*line)] {
        if (StopSignal::requested()) return;
        helper.handleLine(text);
        screen->processEvents();
      });
    }
    main.async([&helper] { helper.endOfInput(); });
  });
  reader.detach();

  main.run();
  return 0;
}
