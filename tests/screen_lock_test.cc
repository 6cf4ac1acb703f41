// The test desktop's screen locker really locks, and only the test user's
// password typed on the local keyboard unlocks it.
// GoogleTest before Xlib, whose macros (None, Bool) break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "vorn/test/LocalInput.h"
#include "vorn/test/ScreenState.h"
#include "vorn/test/TestDesktop.h"
#include "vorn/x11_errors.h"

namespace {

using namespace std::chrono_literals;
using vorn::test::LocalInput;
using vorn::test::TestDesktop;
using vorn::test::unlockFailures;

struct DisplayCloser {
  void operator()(Display* d) const {
    XCloseDisplay(d);
    vorn::x11::releaseErrors(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

std::string locker(const char* argument) {
  std::string command = std::string("xscreensaver-command ") + argument + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string output;
  char line[512];
  while (fgets(line, sizeof line, pipe)) output += line;
  pclose(pipe);
  return output;
}

bool locked() { return locker("-time").find("locked") != std::string::npos; }

template <typename Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return predicate();
}

// The password dialog: a mapped xscreensaver window smaller than the screen.
bool dialogShown(Display* dpy) {
  for (auto& window : vorn::test::shownWindows(dpy, /*deep=*/false)) {
    if (window.className == "XScreenSaver" && window.width > 1 &&
        window.width < DisplayWidth(dpy, DefaultScreen(dpy)))
      return true;
  }
  return false;
}

class ScreenLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestDesktop::shared().ready()) << TestDesktop::shared().error();
    ASSERT_NE(display_, nullptr);
    // xscreensaver may take its windows away while they are looked at.
    vorn::x11::trapErrors(display_.get());
    ASSERT_TRUE(input_.connected());
    ASSERT_FALSE(locked()) << "the desktop must start unlocked";
  }
  void TearDown() override {
    // Leave the desktop unlocked whatever happened above.
    for (int attempt = 0; attempt < 3 && locked(); ++attempt) typePassword(password());
    if (locked()) {
      ADD_FAILURE() << "the test left the screen locked";
      EXPECT_TRUE(TestDesktop::shared().unlock());
    }
  }

  std::string password() { return TestDesktop::shared().password(); }

  // Wakes the dialog with a nudge of the pointer, then types and confirms.
  bool typePassword(const std::string& text) {
    if (!waitFor(
            [&] {
              input_.moveBy(1, 0);
              input_.moveBy(-1, 0);
              return dialogShown(display_.get());
            },
            5s))
      return false;
    return input_.typeText(text) && input_.tapKey(XKeysymToKeycode(display_.get(), XK_Return));
  }

  DisplayPtr display_{XOpenDisplay(nullptr)};
  LocalInput input_{TestDesktop::shared().feederSocket()};
};

TEST_F(ScreenLock, OnlyTheTestUsersPasswordUnlocks) {
  ASSERT_FALSE(password().empty());
  locker("-lock");
  ASSERT_TRUE(waitFor(locked, 5s));

  const long failures = unlockFailures(display_.get());
  ASSERT_TRUE(typePassword("not" + password()));
  // A refused password keeps the lock: xscreensaver has counted the failure.
  EXPECT_TRUE(waitFor([&] { return unlockFailures(display_.get()) > failures; }, 15s));
  EXPECT_TRUE(locked());

  // It shows the refusal for a few seconds and drops keys meanwhile; the
  // dialog it shows next takes the password.
  ASSERT_TRUE(waitFor([&] { return !dialogShown(display_.get()); }, 20s));
  ASSERT_TRUE(typePassword(password()));
  EXPECT_TRUE(waitFor([] { return !locked(); }, 10s));
}

}  // namespace
