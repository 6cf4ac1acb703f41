// desktop-display driven through its pipes on a real X server with RandR
// outputs to spare (Xorg with the dummy driver).
// gtest first: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "DisplayProcess.h"
#include "ScreenState.h"

namespace vorn::display::testing {
namespace {

// This is the monitor name the helper is expected to give its display. expectFitted compares
// monitor names against it, and when the display has no output the atom of this name is its id.
constexpr char kName[] = "Vorn 远程桌面";

// Gives an empty string when DISPLAY is unset. DisplayProcess("") is the no-server case tested at
// the end of this file.
std::string x11Display() {
  const char* value = std::getenv("DISPLAY");
  return value ? value : "";
}

// Xlib's default handler ends the process on an X error, so this one turns each error into a test
// failure and lets the test go on. Its return value is ignored by Xlib.
int reportXError(Display*, XErrorEvent* error) {
  ADD_FAILURE() << "X error " << int(error->error_code) << " in request "
                << int(error->request_code) << "." << int(error->minor_code);
  return 0;
}

class DisplayProcessTest : public ::testing::Test {
 protected:
  // The handler is set before connecting so that errors from the very first requests are caught
  // too.
  void SetUp() override {
    XSetErrorHandler(reportXError);
    display = XOpenDisplay(nullptr);
    if (!display) GTEST_SKIP() << "needs the test desktop (DISPLAY)";
    // The snapshot taken here is what every test must leave behind, and what expectFitted measures
    // the moves against.
    before = ScreenState::read(display);
  }

  void TearDown() override {
    // TearDown still runs after a skip in SetUp, so it returns early when there is no connection.
    if (!display) return;
    // Every test leaves the screen exactly as it found it.
    EXPECT_EQ(ScreenState::read(display), before);
    XCloseDisplay(display);
  }

  static Json fit(int w, int h) { return {{"op", "fit"}, {"w", w}, {"h", h}}; }

  // Reads "ready" and checks it says a display can be added.
  static void expectReady(DisplayProcess& process, bool available = true) {
    EXPECT_EQ(process.read(), (Json{{"type", "ready"}, {"available", available}}));
  }

  // The new display is the main one at the origin with that size, and the
  // monitors that were there before moved as a block to its right.
  void expectFitted(const Json& reply, int w, int h) {
    // Unless ok is true, the id read below may be absent, so the remaining checks would mean
    // nothing.
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["w"], w);
    EXPECT_EQ(reply["h"], h);
    const uint32_t id = reply["id"].get<uint32_t>();
    const ScreenState now = ScreenState::read(display);
    ASSERT_EQ(now.monitors.size(), before.monitors.size() + 1) << now;

    // Exactly one monitor was added, and the test expects the helper's own monitor to be listed
    // first.
    const x11::Monitor& ours = now.monitors.front();
    EXPECT_EQ(ours.name, kName);
    EXPECT_TRUE(ours.primary);
    EXPECT_EQ(ours.x, 0);
    EXPECT_EQ(ours.y, 0);
    EXPECT_EQ(ours.width, w);
    EXPECT_EQ(ours.height, h);
    // Its id is its output, or its name when it has none.
    if (ours.outputs.empty()) {
      // With only_if_exists set to True, this looks up the atom of kName without creating it, so
      // the id must equal the atom the helper's monitor already uses.
      EXPECT_EQ(id, static_cast<uint32_t>(XInternAtom(display, kName, True)));
    } else {
      EXPECT_EQ(static_cast<uint32_t>(ours.outputs.front()), id);
    }

    // These hold the top-left corner of the bounding box of the earlier monitors. With monitors at
    // (500,300) and (1500,900), left is 500 and top is 300.
    int left = before.monitors.front().x, top = before.monitors.front().y;
    for (const auto& m : before.monitors) {
      left = std::min(left, m.x);
      top = std::min(top, m.y);
    }
    for (const auto& earlier : before.monitors) {
      bool found = false;
      for (const auto& m : now.monitors) {
        if (m.name != earlier.name) continue;
        found = true;
        // The block moves so its corner sits at (w, 0). With w=320, a monitor at (1500,900) ends
        // at x=1500-500+320=1320 and y=900-300=600.
        EXPECT_EQ(m.x, earlier.x - left + w) << m.name;
        EXPECT_EQ(m.y, earlier.y - top) << m.name;
        EXPECT_EQ(m.width, earlier.width) << m.name;
        EXPECT_FALSE(m.primary) << m.name;
      }
      EXPECT_TRUE(found) << earlier.name;
    }
  }

  Display* display = nullptr;
  ScreenState before;
};

struct SizeCase {
  int w, h;
  int expectedW, expectedH;
};

TEST_F(DisplayProcessTest, FitMakesTheMainDisplayAndEndOfInputPutsEverythingBack) {
  // Each pair is the request and the expected fitted size. 3840x2160 shrinks to a longer side of
  // 2560 with the aspect kept, and 200x100 has each side raised to 320. 6000x1000 becomes 2560 by
  // 426.67, which rounds to 427.
  const SizeCase cases[] = {
      {3840, 2160, 2560, 1440},
      {1440, 900, 1440, 900},
      {200, 100, 320, 320},
      {6000, 1000, 2560, 427},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // A fresh helper is started per case, and the check at the end of the loop ensures each case
    // starts from the saved screen.
    DisplayProcess process(x11Display());
    expectReady(process);
    process.send(fit(c.w, c.h));
    expectFitted(process.read().value_or(Json()), c.expectedW, c.expectedH);
    // Closing input with no "off" is the silent way to end. The helper must still restore the
    // screen, close its output and exit 0.
    process.closeInput();
    EXPECT_TRUE(process.outputEnds());
    EXPECT_EQ(process.wait(), 0);
    EXPECT_EQ(ScreenState::read(display), before);
  }
}

TEST_F(DisplayProcessTest, SecondFitResizesTheSameDisplayAndOffPutsEverythingBack) {
  DisplayProcess process(x11Display());
  expectReady(process);
  process.send(fit(1920, 1080));
  const Json first = process.read().value_or(Json());
  expectFitted(first, 1920, 1080);

  process.send(fit(1366, 768));
  const Json second = process.read().value_or(Json());
  expectFitted(second, 1366, 768);
  // The second fit must resize the display the first one made, not add another.
  EXPECT_EQ(second["id"], first["id"]);
  // "kept" would mean the resize failed and the old size stayed.
  EXPECT_FALSE(second.contains("kept"));

  process.send(R"({"op":"off"})");
  EXPECT_EQ(process.read(), (Json{{"type", "off"}}));
  EXPECT_TRUE(process.outputEnds());
  EXPECT_EQ(process.wait(), 0);
}

// The parent may write before a reply came; each command still runs whole,
// one after the other.
TEST_F(DisplayProcessTest, CommandsSentTogetherRunOneAfterAnother) {
  DisplayProcess process(x11Display());
  expectReady(process);
  process.send(fit(1920, 1080));
  process.send(fit(1600, 900));
  // This is written before any reply is read. The first two replies are only checked for their
  // width.
  process.send(fit(3000, 3000));
  const Json first = process.read().value_or(Json());
  EXPECT_EQ(first["w"], 1920);
  const Json second = process.read().value_or(Json());
  EXPECT_EQ(second["w"], 1600);
  // 3000x3000 is square, so its longer side shrinks to 2560 on both sides.
  expectFitted(process.read().value_or(Json()), 2560, 2560);
  process.closeInput();
  EXPECT_TRUE(process.outputEnds());
  EXPECT_EQ(process.wait(), 0);
}

// A fit to the size on show takes at once: same display, not "kept".
TEST_F(DisplayProcessTest, FitToTheSizeShownSucceeds) {
  DisplayProcess process(x11Display());
  expectReady(process);
  process.send(fit(1280, 800));
  const Json first = process.read().value_or(Json());
  expectFitted(first, 1280, 800);
  for (int i = 0; i < 3; ++i) {
    process.send(fit(1280, 800));
    const Json again = process.read().value_or(Json());
    expectFitted(again, 1280, 800);
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_FALSE(again.contains("kept")) << again;
  }
  process.closeInput();
  EXPECT_TRUE(process.outputEnds());
  EXPECT_EQ(process.wait(), 0);
}

// A stop drops the fits still queued instead of running them first.
TEST_F(DisplayProcessTest, QueuedFitsDoNotHoldBackAStop) {
  DisplayProcess process(x11Display());
  expectReady(process);
  process.send(fit(1280, 1024));
  expectFitted(process.read().value_or(Json()), 1280, 1024);
  // Forty fits are queued so that the stop arrives while many are still waiting.
  constexpr int kQueued = 40;
  // Sizes alternate so each queued fit differs from the one before it, and so would change the
  // screen.
  for (int i = 0; i < kQueued; ++i) process.send(i % 2 ? fit(1280, 1024) : fit(1024, 768));
  process.terminate();
  int answered = 0;
  // This reads until the output ends. Every reply seen must belong to a fit, because a stop sends
  // no "off" reply.
  while (auto reply = process.read()) {
    EXPECT_EQ((*reply)["type"], "fit") << *reply;
    ++answered;
  }
  EXPECT_TRUE(process.outputEnds());
  EXPECT_EQ(process.wait(), 0);
  // Fewer replies than fits sent shows that the stop dropped queued fits. TearDown then checks
  // that the screen was still restored.
  EXPECT_LT(answered, kQueued);
}

// A helper killed outright cannot put anything back; the next one does it
// at start, before it says it is ready.
TEST_F(DisplayProcessTest, WhatAKilledHelperLeftIsRemovedAtStart) {
  // One landscape and one portrait size are tried, so both shapes are cleaned up.
  const Json sizes[] = {fit(1600, 900), fit(1000, 1600)};
  for (const Json& size : sizes) {
    SCOPED_TRACE(size.dump());
    {
      DisplayProcess killed(x11Display());
      expectReady(killed);
      killed.send(size);
      ASSERT_EQ(killed.read().value_or(Json())["ok"], true);
      killed.kill();
      // For a helper that was killed outright, wait() gives -1 instead of the 0 of a clean exit.
      EXPECT_EQ(killed.wait(), -1);
    }
    // The killed helper could not restore anything, so the screen must differ here. This proves
    // the next check is meaningful.
    EXPECT_NE(ScreenState::read(display), before);
    DisplayProcess next(x11Display());
    // Cleanup must be finished by the time "ready" arrives, so the screen already matches the
    // saved state right after it.
    expectReady(next);
    EXPECT_EQ(ScreenState::read(display), before);
    next.closeInput();
    EXPECT_EQ(next.wait(), 0);
  }
}

TEST_F(DisplayProcessTest, BeingToldToStopPutsEverythingBack) {
  DisplayProcess process(x11Display());
  expectReady(process);
  process.send(fit(1280, 1024));
  expectFitted(process.read().value_or(Json()), 1280, 1024);
  process.terminate();
  EXPECT_TRUE(process.outputEnds());
  EXPECT_EQ(process.wait(), 0);
}

// With no output to spare the display is a monitor of its own over screen
// area added for it.
TEST_F(DisplayProcessTest, WithoutSpareOutputsTheDisplayIsAddedScreenArea) {
  // BusyOutputs takes every spare output so the helper cannot get one. When there is nothing to
  // take, this case cannot be set up.
  BusyOutputs busy(display);
  if (busy.count() == 0) GTEST_SKIP() << "no spare outputs to fill";
  // Compared against the filled screen here; TearDown checks the real one.
  struct Restore {
    ScreenState& state;
    ScreenState earlier;
    ~Restore() { state = earlier; }
  } restore{before, before};
  before = ScreenState::read(display);
  {
    DisplayProcess process(x11Display());
    expectReady(process);
    process.send(fit(1600, 1000));
    const Json first = process.read().value_or(Json());
    expectFitted(first, 1600, 1000);
    // Having no outputs means the display is a monitor over added screen area, and its id is then
    // its name's atom.
    EXPECT_TRUE(ScreenState::read(display).monitors.front().outputs.empty());
    process.send(fit(1000, 1600));
    expectFitted(process.read().value_or(Json()), 1000, 1600);
    process.send(R"({"op":"off"})");
    EXPECT_EQ(process.read(), (Json{{"type", "off"}}));
    EXPECT_EQ(process.wait(), 0);
    EXPECT_EQ(ScreenState::read(display), before);
  }
}

TEST_F(DisplayProcessTest, BadSizesAndStrayLinesLeaveTheScreenAlone) {
  DisplayProcess process(x11Display());
  expectReady(process);
  // Lines that are not commands get no reply at all.
  for (const char* line : {"", "nonsense", "[1]", R"({"op":"on"})", R"({"w":800,"h":600})"}) {
    // None of these lines gets a reply, which the next read proves: it must be the reply to the
    // first bad fit.
    process.send(line);
  }
  // These are a zero width, a missing width (read as 0), a negative height and a string width
  // (read as 0). Each must fail with "failed" and leave the screen as it was.
  const char* bad[] = {R"({"op":"fit","w":0,"h":600})", R"({"op":"fit","h":600})",
                       R"({"op":"fit","w":800,"h":-600})", R"({"op":"fit","w":"800","h":600})"};
  for (const char* line : bad) {
    process.send(line);
    EXPECT_EQ(process.read(), (Json{{"type", "fit"}, {"ok", false}, {"reason", "failed"}})) << line;
    EXPECT_EQ(ScreenState::read(display), before);
  }
  process.send(R"({"op":"off"})");
  EXPECT_EQ(process.read(), (Json{{"type", "off"}}));
  EXPECT_EQ(process.wait(), 0);
}

TEST_F(DisplayProcessTest, MirroredScreenGetsNoDisplay) {
  {
    // Mirror puts a second CRTC on the first one's area and undoes this at the end of the block,
    // before TearDown runs.
    Mirror mirror(display);
    // A skip here returns from the test body, which still destroys the Mirror.
    if (!mirror.ok()) GTEST_SKIP() << "no free output to mirror with";
    // The fixture's snapshot predates the mirror, so the unchanged screen is compared against this
    // one instead.
    const ScreenState mirrored = ScreenState::read(display);
    DisplayProcess process(x11Display());
    expectReady(process);
    process.send(fit(1280, 720));
    EXPECT_EQ(process.read(), (Json{{"type", "fit"}, {"ok", false}, {"reason", "mirrored"}}));
    EXPECT_EQ(ScreenState::read(display), mirrored);
    process.closeInput();
    EXPECT_EQ(process.wait(), 0);
  }
}

TEST_F(DisplayProcessTest, DisplayTurnedOffElsewhereIsGone) {
  DisplayProcess process(x11Display());
  expectReady(process);
  process.send(fit(1280, 720));
  const Json reply = process.read().value_or(Json());
  expectFitted(reply, 1280, 720);
  // The reply's id is used as an output here, which holds because the fixture's server has outputs
  // to spare. The helper must notice the change, report "gone" and end on its own.
  turnOffOutput(display, static_cast<RROutput>(reply["id"].get<uint32_t>()));
  EXPECT_EQ(process.read(), (Json{{"type", "gone"}}));
  EXPECT_TRUE(process.outputEnds());
  EXPECT_EQ(process.wait(), 0);
}

// An X server of its own whose screen cannot grow and has no spare output.
class OwnXvfb {
 public:
  OwnXvfb() {
    int fds[2];
    // Both ends are close-on-exec so Xvfb inherits neither. The dup2 below gives it fd 3 without
    // that flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // -displayfd 3 makes Xvfb write the display number it chose, followed by a newline, to fd 3
    // once it is ready.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    // This silences Xvfb's stderr in the test log.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char xvfb[] = "Xvfb";
    std::string args[] = {"-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    char* argv[] = {xvfb,           args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                    args[4].data(), args[5].data(), args[6].data(), nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end, so read sees end-of-file if Xvfb exits without
    // writing a number.
    close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    // Each byte waits at most 10 seconds. Reading stops at the newline, on a timeout, on
    // end-of-file or an error, or when the spawn failed.
    while (pid_ > 0 && poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    close(fds[0]);
    // name_ stays empty on any failure, and the test asserts on that.
    if (!number.empty()) name_ = ":" + number;
  }
  // SIGTERM is sent first, and waitpid then reaps the process so no zombie is left.
  ~OwnXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Xvfb's fixed screen leaves no way to add a display, so "ready" already says it is unavailable
// and a fit fails with that reason.
TEST(DisplayProcessWithoutSpareOutputs, IsUnavailable) {
  OwnXvfb server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  DisplayProcess process(server.name());
  EXPECT_EQ(process.read(), (Json{{"type", "ready"}, {"available", false}}));
  process.send(R"({"op":"fit","w":1280,"h":720})");
  EXPECT_EQ(process.read(), (Json{{"type", "fit"}, {"ok", false}, {"reason", "unavailable"}}));
  process.closeInput();
  EXPECT_EQ(process.wait(), 0);
}

TEST(DisplayProcessWithoutServer, IsUnavailable) {
  // With an empty display name there is no server at all. The helper must still answer each
  // command and exit 0.
  DisplayProcess process("");
  EXPECT_EQ(process.read(), (Json{{"type", "ready"}, {"available", false}}));
  process.send(R"({"op":"fit","w":1280,"h":720})");
  EXPECT_EQ(process.read(), (Json{{"type", "fit"}, {"ok", false}, {"reason", "unavailable"}}));
  process.send(R"({"op":"off"})");
  EXPECT_EQ(process.read(), (Json{{"type", "off"}}));
  EXPECT_EQ(process.wait(), 0);
}

}  // namespace
}  // namespace vorn::display::testing
