// desktop-guard on the test desktop: the cover against local hardware input
// (inputtest devices) and XTest input, and lock/unlock against xscreensaver
// running as the test user. Passwords are never printed. The reports' throttle
// is driven by hand on a guard in this process with the real X11 cover.
#include "Guard.h"
#include "GuardProcess.h"
#include "InputCover_x11.h"
#include "RecordingEmit.h"
#include "vorn/test/LocalInput.h"
#include "vorn/test/TestDesktop.h"
#include "vorn/x11_connection.h"
#include "vorn/x11_errors.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "XTestWindows.h"
#include "vorn/test/ScreenState.h"

namespace vorn::guard::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kKeyA = 38;       // "a" in the evdev keymap
constexpr int kShiftLeft = 50;  // Shift_L

// A full-screen window of an ordinary X client that counts what reaches it.
class Recorder {
 public:
  Recorder() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    Window root = DefaultRootWindow(display_);
    XWindowAttributes rootAttributes;
    XGetWindowAttributes(display_, root, &rootAttributes);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask =
        KeyPressMask | ButtonPressMask | PointerMotionMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, root, 0, 0, rootAttributes.width, rootAttributes.height, 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XEvent event;
    do XNextEvent(display_, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    take();
  }
  ~Recorder() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  bool ready() const { return display_ != nullptr; }

  struct Counts {
    int keys = 0, buttons = 0, motions = 0;
  };
  // What arrived since the last call. Input the server has processed was
  // delivered before the reply to the round trip here.
  Counts take() {
    XSync(display_, False);
    Counts counts;
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) ++counts.keys;
      if (event.type == ButtonPress) ++counts.buttons;
      if (event.type == MotionNotify) ++counts.motions;
    }
    return counts;
  }

  // Synthetic input, as desktop-input posts it.
  void xtestKey(int keycode) {
    XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    XSync(display_, False);
  }
  void xtestMove(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// A connection of its own for each look at the screen.
template <typename Look>
auto lookAtScreen(Look look) -> decltype(look(nullptr)) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {};
  vorn::x11::trapErrors(display);  // Windows may go while they are looked at.
  auto seen = look(display);
  XCloseDisplay(display);
  vorn::x11::releaseErrors(display);
  return seen;
}

bool screenLocked() { return lookAtScreen(vorn::test::screenLocked); }

// Checks `condition` until it holds or the limit passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// xscreensaver's unlock dialog is on screen: a window of class
// "xscreensaver" smaller than the screen (the locked screen itself fills it).
bool unlockDialogShown() {
  return lookAtScreen([](Display* display) {
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    for (auto& window : vorn::test::shownWindows(display, /*deep=*/false)) {
      if (window.name == "xscreensaver" && window.width < screenWidth) return true;
    }
    return false;
  });
}

// How many failed unlocks xscreensaver has counted since it locked.
long unlockFailures() { return lookAtScreen(vorn::test::unlockFailures); }

// Asks xscreensaver for its unlock dialog until it shows one. For a moment
// after locking, and while it shows a failed attempt, it drops keys and
// requests alike; once the dialog is up, typed keys reach it.
bool summonUnlockDialog() {
  return waitUntil(
      [] {
        if (unlockDialogShown()) return true;
        if (std::system("xscreensaver-command -deactivate >/dev/null 2>&1") != 0) return false;
        return waitUntil(unlockDialogShown, 300ms);
      },
      20s);
}

// Starts a guard in `guard`; its first message, which should say it is ready.
std::optional<Json> startGuard(std::unique_ptr<GuardProcess>& guard) {
  guard = std::make_unique<GuardProcess>(std::map<std::string, std::optional<std::string>>{});
  return guard->next(10s);
}

// The test desktop's local hardware input, and a window that counts what of
// it reaches clients.
class LocalInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& desktop = vorn::test::TestDesktop::shared();
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    local = std::make_unique<vorn::test::LocalInput>(desktop.feederSocket());
    ASSERT_TRUE(local->connected());
    ASSERT_TRUE(recorder.ready());
  }

  void TearDown() override {
    if (local) local->releaseAll();
  }

  Recorder recorder;
  std::unique_ptr<vorn::test::LocalInput> local;
};

class GuardDesktopTest : public LocalInputTest {
 protected:
  void SetUp() override {
    LocalInputTest::SetUp();
    if (HasFatalFailure()) return;
    auto ready = startGuard(guard);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->value("type", ""), "ready");
    EXPECT_EQ((*ready)["accessibility"], true);
  }

  void TearDown() override {
    LocalInputTest::TearDown();
    guard.reset();
  }

  // Fails when any message arrives within the time.
  void expectSilence(std::chrono::milliseconds span, const char* what) {
    auto message = guard->next(span);
    EXPECT_FALSE(message) << what << ": " << message.value_or(Json()).dump();
  }

  // What reached the recorder, once the server processed the local input.
  Recorder::Counts take() {
    EXPECT_TRUE(local->sync());
    return recorder.take();
  }

  std::unique_ptr<GuardProcess> guard;
};

TEST_F(GuardDesktopTest, CoverBlocksAndReportsLocalInputButLetsXTestThrough) {
  ASSERT_TRUE(local->tapKey(kKeyA));
  ASSERT_EQ(take().keys, 1) << "local input must reach clients before the cover";

  guard->send(R"({"op":"cover","on":true})");
  EXPECT_EQ(guard->next(5s), (Json{{"type", "cover"}, {"on", true}, {"tap", true}}));

  ASSERT_TRUE(local->moveBy(30, 20));
  EXPECT_EQ(guard->next(3s), (Json{{"type", "pointer"}}));
  ASSERT_TRUE(local->moveBy(-30, -20));  // within 2 s: no second report
  ASSERT_TRUE(local->tapKey(kKeyA));
  EXPECT_EQ(guard->next(3s), (Json{{"type", "touched"}}));
  ASSERT_TRUE(local->click(1));  // within 1 s: no second report
  expectSilence(300ms, "throttled input");
  auto blocked = take();
  EXPECT_EQ(blocked.keys, 0);
  EXPECT_EQ(blocked.buttons, 0);
  EXPECT_EQ(blocked.motions, 0);

  recorder.xtestKey(kKeyA);
  recorder.xtestMove(200, 150);
  auto synthetic = take();
  EXPECT_EQ(synthetic.keys, 1);
  EXPECT_GE(synthetic.motions, 1);
  expectSilence(300ms, "synthetic input");

  guard->send(R"({"op":"cover","on":false})");
  EXPECT_EQ(guard->next(5s), (Json{{"type", "cover"}, {"on", false}, {"tap", true}}));
  ASSERT_TRUE(local->tapKey(kKeyA));
  ASSERT_TRUE(local->click(1));
  auto flowing = take();
  EXPECT_EQ(flowing.keys, 1);
  EXPECT_EQ(flowing.buttons, 1);
  expectSilence(300ms, "input without the cover");
}

TEST_F(GuardDesktopTest, KilledGuardLeavesLocalInputWorking) {
  guard->send(R"({"op":"cover","on":true})");
  ASSERT_TRUE(guard->next(5s));
  ASSERT_TRUE(local->tapKey(kKeyA));
  ASSERT_EQ(take().keys, 0);
  guard.reset();  // SIGKILL: no chance to tidy up
  // Once the server has seen the guard go, local keys reach clients again.
  EXPECT_TRUE(waitUntil(
      [&] {
        local->tapKey(kKeyA);
        return take().keys == 1;
      },
      5s));
  ASSERT_TRUE(local->click(1));
  EXPECT_EQ(take().buttons, 1);
}

// The guard of this process on its own X connection, with the real cover and
// a clock moved by hand.
class GuardCoverTest : public LocalInputTest {
 protected:
  void SetUp() override {
    LocalInputTest::SetUp();
    if (HasFatalFailure()) return;
    x = XConnection::open();
    ASSERT_TRUE(x);
    GuardParts parts;
    parts.cover = makeX11InputCover(*x);
    ASSERT_TRUE(parts.cover) << "no XInput 2.2";
    parts.clock = clock;
    guard = Guard::make(std::move(parts));
    takeEmitted();
  }

  void TearDown() override {
    if (guard) guard->setCover(false);
    LocalInputTest::TearDown();
    guard.reset();
    x.reset();
  }

  // What the guard wrote about the local input so far: the server has
  // processed the input, and the guard read every event the server sent it
  // before the reply to its round trip.
  std::vector<Json> reported() {
    EXPECT_TRUE(local->sync());
    XSync(x->display(), False);
    x->drain();
    return takeEmitted();
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<XConnection> x;
  std::shared_ptr<Guard> guard;
};

TEST_F(GuardCoverTest, ModifierPressTouchesWhileReleasesAndScrollingReportNothing) {
  guard->setCover(true);
  ASSERT_EQ(takeEmitted(), (std::vector<Json>{{{"type", "cover"}, {"on", true}, {"tap", true}}}));
  ASSERT_TRUE(local->keyDown(kShiftLeft));
  EXPECT_EQ(reported(), (std::vector<Json>{{{"type", "touched"}}}));
  clock->advance(1100ms);  // past the touch throttle
  ASSERT_TRUE(local->keyUp(kShiftLeft));
  ASSERT_TRUE(local->click(4));
  ASSERT_TRUE(local->click(5));
  EXPECT_EQ(reported(), std::vector<Json>{}) << "release and scroll";
  EXPECT_EQ(recorder.take().buttons, 0);
  // The throttle was past: a press is reported again.
  ASSERT_TRUE(local->tapKey(kKeyA));
  EXPECT_EQ(reported(), (std::vector<Json>{{{"type", "touched"}}}));
  EXPECT_EQ(recorder.take().keys, 0);
}

class GuardLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& desktop = vorn::test::TestDesktop::shared();
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    ASSERT_FALSE(screenLocked()) << "the desktop must start unlocked";
    auto ready = startGuard(guard);
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, (Json{{"type", "ready"}, {"locked", false}, {"accessibility", true}}));
  }

  void TearDown() override {
    // Leave the desktop unlocked for the next test: once xscreensaver shows
    // its dialog, the password gets in at the first try.
    if (screenLocked() && guard) unlock();
    const bool leftLocked = screenLocked();
    EXPECT_FALSE(leftLocked) << "the test left the screen locked";
    guard.reset();
    // Whatever failed above, the tests after this one start unlocked.
    if (leftLocked) {
      EXPECT_TRUE(vorn::test::TestDesktop::shared().unlock());
    }
  }

  // Unlocks with the desktop's password through the guard, once the unlock
  // dialog shows.
  void unlock() {
    EXPECT_TRUE(summonUnlockDialog());
    EXPECT_EQ(unlockWith(vorn::test::TestDesktop::shared().password()), "sent");
    waitUntil([] { return !screenLocked(); }, 10s);
  }

  // Never prints the password: the command is built and sent, not shown.
  std::string unlockWith(const std::string& password) {
    guard->send(Json{{"op", "unlock"}, {"p", password}}.dump());
    auto reply = guard->nextOfType("unlock", 20s);
    return reply ? reply->value("result", "") : "(none)";
  }

  void lockAndWait() {
    guard->send(R"({"op":"lock"})");
    auto reply = guard->nextOfType("lock", 10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (Json{{"type", "lock"}, {"ok", true}}));
    ASSERT_TRUE(screenLocked());
    // xscreensaver ignores input for a moment after it locks, so that the
    // key release of a lock shortcut does not wake it; a person unlocks once
    // its dialog is up.
    ASSERT_TRUE(summonUnlockDialog());
  }

  // The "locked" notice with that state, whether it came before or after.
  bool sawLockedNotice(bool on, std::chrono::milliseconds timeout) {
    Json wanted = {{"type", "locked"}, {"on", on}};
    for (auto& message : guard->skipped)
      if (message == wanted) return true;
    auto notice = guard->nextOfType("locked", timeout);
    return notice && *notice == wanted;
  }

  std::unique_ptr<GuardProcess> guard;
};

TEST_F(GuardLockTest, LockThenUnlockWithTheRightPassword) {
  EXPECT_EQ(unlockWith("anything"), "not_locked");
  lockAndWait();
  EXPECT_TRUE(sawLockedNotice(true, 5s));

  guard->send(R"({"op":"lock"})");  // already locked: at once
  EXPECT_EQ(guard->nextOfType("lock", 1s), (Json{{"type", "lock"}, {"ok", true}}));

  for (const char* password : {"tab\tin", "caf\xc3\xa9", "\xe4\xb8\xad"}) {
    EXPECT_EQ(unlockWith(password), "unsupported");
  }

  guard->skipped.clear();
  EXPECT_EQ(unlockWith(vorn::test::TestDesktop::shared().password()), "sent");
  EXPECT_TRUE(sawLockedNotice(false, 10s));
  EXPECT_FALSE(screenLocked());
}

TEST_F(GuardLockTest, WrongPasswordLeavesTheScreenLockedAndABusyGuard) {
  lockAndWait();
  const long failures = unlockFailures();
  guard->send(Json{{"op", "unlock"}, {"p", "not-the-password"}}.dump());
  guard->send(Json{{"op", "unlock"}, {"p", "second-try"}}.dump());
  auto first = guard->nextOfType("unlock", 10s);
  auto second = guard->nextOfType("unlock", 10s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["result"], "busy");
  EXPECT_EQ((*second)["result"], "sent");
  EXPECT_TRUE(waitUntil([&] { return unlockFailures() > failures; }, 15s))
      << "xscreensaver counted no failed attempt";
  EXPECT_TRUE(screenLocked());
  // xscreensaver shows its failure for a few seconds and drops keys meanwhile.
  EXPECT_TRUE(waitUntil([] { return !unlockDialogShown(); }, 20s));
}

TEST_F(GuardLockTest, EndOfInputWithTheCoverUpLocksBeforeExit) {
  guard->send(R"({"op":"cover","on":true})");
  ASSERT_TRUE(guard->nextOfType("cover", 5s));
  guard->closeInput();
  auto status = guard->waitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(screenLocked());
  // A fresh guard reports the lock and takes it down again.
  auto ready = startGuard(guard);
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["locked"], true);
}

// A termination signal is handled like the end of input: the changed mode is
// put back, moved windows go back and the covered screen is locked first.
TEST_F(GuardLockTest, TerminationSignalsPutEverythingBackAndLock) {
  XTestWindows windows;
  ASSERT_TRUE(windows.ready());
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    guard->send(R"({"op":"modes"})");
    auto modes = guard->nextOfType("modes", 5s);
    ASSERT_TRUE(modes);
    const Json before = {(*modes)["w"], (*modes)["h"]};
    std::optional<int64_t> other;
    for (auto& mode : (*modes)["modes"]) {
      if (Json{mode["w"], mode["h"]} != before) other = mode["id"].get<int64_t>();
    }
    ASSERT_TRUE(other) << modes->dump();
    guard->send(Json{{"op", "mode"}, {"id", *other}}.dump());
    auto mode = guard->nextOfType("mode", 10s);
    ASSERT_TRUE(mode && (*mode)["ok"] == true) << mode.value_or(Json()).dump();

    Window window = windows.create(1200, 700, 300, 200);
    auto home = windows.frame(window);
    ASSERT_TRUE(home);
    guard->send(R"({"op":"windows-in","to":{"x":0,"y":0,"w":400,"h":300},)"
                R"("from":[{"x":0,"y":0,"w":4000,"h":4000}]})");
    auto moved = guard->nextOfType("windows-in", 10s);
    ASSERT_TRUE(moved && (*moved)["moved"].get<int>() >= 1) << moved.value_or(Json()).dump();
    ASSERT_NE(windows.frame(window)->x, home->x);

    guard->send(R"({"op":"cover","on":true})");
    ASSERT_TRUE(guard->nextOfType("cover", 5s));
    guard->signal(signal);
    auto status = guard->waitExit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(screenLocked());
    auto back = windows.frame(window);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->x, home->x);
    EXPECT_EQ(back->y, home->y);
    windows.destroy(window);

    auto ready = startGuard(guard);
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["locked"], true);
    guard->send(R"({"op":"modes"})");
    auto after = guard->nextOfType("modes", 5s);
    ASSERT_TRUE(after);
    EXPECT_EQ((Json{(*after)["w"], (*after)["h"]}), before);

    // Unlocked again for the next signal (and the next test). Keys typed
    // while xscreensaver brings up its dialog get lost and count as a failed
    // password; once the dialog shows, the password gets in.
    for (int attempt = 0; attempt < 2 && screenLocked(); ++attempt) unlock();
    ASSERT_FALSE(screenLocked());
  }
}

}  // namespace
}  // namespace vorn::guard::testing
