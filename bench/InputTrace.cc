// desktop-input figures on the test desktop: how long text takes to arrive at
// a real client, and the delay from a command to its event. Prints a table.
//
//   eval "$(scripts/test-desktop env)"; build/bench/input_trace
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "InputProcess.h"
#include "RecordingWindow.h"

using namespace std::chrono;
using vorn::Json;
using vorn::test::InputProcess;
using vorn::test::RecordedEvent;
using vorn::test::RecordingWindow;

namespace {

double millisecondsSince(steady_clock::time_point start) {
  return duration<double, std::milli>(steady_clock::now() - start).count();
}

// Waits up to 60 seconds for a release of `keysym` among the recorded events. It returns false on
// timeout, and main then exits with 1. The release of F12, sent after the text, is taken as the
// end of that text.
bool arrived(RecordingWindow& window, KeySym keysym) {
  return window.waitFor(
      [&](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [&](const RecordedEvent& event) {
          return event.kind == RecordedEvent::Kind::keyRelease && event.keysym == keysym;
        });
      },
      seconds(60));
}

// Concatenates `piece` `times` times; zero gives an empty string.
std::string repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace

int main() {
  auto window = RecordingWindow::open();
  if (!window) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  InputProcess process;
  if (!process.readReport()) return 1;

  // `characters` is written by hand, since `text` is UTF-8 bytes. For example, the emoji piece is
  // four code points, because 👍🏽 is two, so 20 repeats give 80.
  struct Text {
    const char* name;
    std::string text;
    size_t characters;
  };
  const Text texts[] = {
      {"ASCII", repeat("The quick brown fox. ", 10), 210},
      {"Cyrillic", repeat("Съешь же ещё этих булок. ", 8), 200},
      {"CJK", repeat("日本語の文章と中文字符", 20), 220},
      {"emoji", repeat("😀👍🏽🎉", 20), 80},
  };
  std::printf("%-10s %10s %12s %12s\n", "text", "chars", "ms", "chars/s");
  for (const auto& t : texts) {
    // Clearing first means `typedText` and the wait see only this round's events.
    window->clear();
    auto start = steady_clock::now();
    process.send({{"t", "text"}, {"s", t.text}});
    process.send({{"t", "key"}, {"k", "F12"}});
    if (!arrived(*window, XK_F12)) return 1;
    double ms = millisecondsSince(start);
    // A mismatch is reported beside the row and printed, but it does not stop the run.
    bool intact = window->typedText() == t.text;
    // The rate is characters over seconds: 210 characters in 350 ms gives 600.
    std::printf("%-10s %10zu %12.1f %12.0f%s\n", t.name, t.characters, ms,
                t.characters / (ms / 1000), intact ? "" : "  (text differs)");
    if (!intact) std::printf("  got: %s\n", window->typedText().c_str());
  }

  std::vector<double> delays;
  for (int i = 0; i < 200; ++i) {
    window->clear();
    auto start = steady_clock::now();
    process.send({{"t", "key"}, {"k", "F12"}});
    if (!arrived(*window, XK_F12)) return 1;
    delays.push_back(millisecondsSince(start));
  }
  // Sorted 200 delays give the median at index 100 and p95 at index 190.
  std::sort(delays.begin(), delays.end());
  std::printf("key tap to release event: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
              delays[delays.size() / 2], delays[delays.size() * 95 / 100], delays.back());
  // The exit status also depends on the input process finishing with 0.
  return process.finish() == 0 ? 0 : 1;
}
