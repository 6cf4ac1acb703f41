// desktop-guard's command lines through its frame, with the platform parts
// the guardian drives faked and the X services without a display (so nothing
// on a real screen moves). Timers run at once.
#include "Frame.h"
#include "Guard.h"
#include "Unavailable.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vorn;
using namespace vorn::guard;

namespace {

class FakeLock final : public ScreenLock {
 public:
  bool present() override { return true; }
  bool locked() override { return locked_; }
  void requestLock() override { locked_ = true; }
  void wake() override {}
  void watch(std::function<void(bool)>) override {}

 private:
  bool locked_ = false;
};

class FakeOwner final : public OwnerCheck {
 public:
  void check(Done done) override { done(false, std::string("not-verified")); }
};

// Runs what the commands queued on the main queue and the window queue.
void drain(SerialQueue& windowQueue) {
  for (int round = 0; round < 2; ++round) {
    windowQueue.sync([] {});
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No screen, no session bus: the services answer as having no display.
  unsetenv("DISPLAY");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("AT_SPI_BUS_ADDRESS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Process-wide in the program too.
  static auto* windowQueue = new SerialQueue("vorn.windows");
  static auto* windows = new Windows();
  static auto* modes = new Modes();
  static auto* caretWatch = new CaretWatch();

  GuardParts parts;
  parts.cover = std::make_unique<NoInputCover>();
  parts.keys = std::make_unique<NoKeyPoster>();
  parts.screenLock = std::make_unique<FakeLock>();
  parts.owner = std::make_unique<FakeOwner>();
  GuardTiming instant{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                      std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                      std::chrono::milliseconds(0)};
  Frame frame({windowQueue, windows, modes, caretWatch, Guard::make(std::move(parts), instant)});

  std::string_view input(reinterpret_cast<const char*>(data), size);
  int lines = 0;
  while (!input.empty() && ++lines <= 64) {
    const size_t end = input.find('\n');
    frame.handle(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  drain(*windowQueue);
  caretWatch->set(false);
  drain(*windowQueue);
  return 0;
}
