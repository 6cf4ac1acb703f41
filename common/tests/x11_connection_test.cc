// The process's shared X connection on a private Xvfb: protocol errors are
// recorded instead of ending the process (and other connections keep their
// handler), handlers may remove each other while events are handed out, and
// a lost server ends the connection's service once, not the process.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

#include "vorn/x11_connection.h"
#include "vorn/x11_errors.h"

namespace vorn {
namespace {

// An X server of this test's own, so that it can be taken away.
class PrivateServer {
 public:
  PrivateServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char text[16] = "";
    ssize_t n = read(fds[0], text, sizeof text - 1);  // The display number, once it listens.
    close(fds[0]);
    if (n > 0) display_ = ":" + std::to_string(std::atoi(text));
  }
  ~PrivateServer() { stop(); }

  const std::string& display() const { return display_; }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// Runs the main loop until `done` holds, at most 10 s.
template <typename Done>
bool loopUntil(Done done) {
  bool late = false;
  guint timer = g_timeout_add_seconds(
      10,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(timer);
  return done();
}

class XConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    x = XConnection::open();
    ASSERT_TRUE(x);
  }

  PrivateServer server;
  std::unique_ptr<XConnection> x;
};

int errorsElsewhere = 0;

TEST_F(XConnectionTest, ProtocolErrorsAreRecordedAndOtherConnectionsKeepTheirHandler) {
  XSetErrorHandler([](Display*, XErrorEvent*) {
    ++errorsElsewhere;
    return 0;
  });
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  x11::trapErrors(x->display());  // Installs the trap again, after the handler above.

  EXPECT_TRUE(x->sync());
  XDestroyWindow(x->display(), 0x7fffff);  // No such window.
  EXPECT_FALSE(x->sync());
  EXPECT_TRUE(x->sync()) << "each error is told once";
  EXPECT_EQ(errorsElsewhere, 0);

  XDestroyWindow(other, 0x7fffff);
  XSync(other, False);
  EXPECT_EQ(errorsElsewhere, 1);
  XCloseDisplay(other);
}

TEST_F(XConnectionTest, AHandlerMayRemoveAnotherWhileEventsAreHandedOut) {
  int first = 0, second = 0;
  XConnection::HandlerId secondId = 0;
  x->addHandler([&](XEvent& event) {
    if (event.type == MapNotify && ++first == 1) x->removeHandler(secondId);
  });
  secondId = x->addHandler([&](XEvent& event) { second += event.type == MapNotify; });

  XSetWindowAttributes attributes{};
  attributes.event_mask = StructureNotifyMask;
  for (int i = 0; i < 2; ++i) {
    Window window = XCreateWindow(x->display(), x->root(), 0, 0, 10, 10, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWEventMask, &attributes);
    XMapWindow(x->display(), window);
  }
  XFlush(x->display());
  ASSERT_TRUE(loopUntil([&] { return first == 2; }));
  EXPECT_EQ(second, 0);
}

TEST_F(XConnectionTest, ALostServerEndsTheServiceOnceAndNotTheProcess) {
  int lost = 0, events = 0;
  x->addLostHandler([&] { ++lost; });
  x->addHandler([&](XEvent&) { ++events; });
  x->addMonitorHandler([] {});

  server.stop();
  ASSERT_TRUE(loopUntil([&] { return lost > 0; }));
  EXPECT_TRUE(x->lost());
  EXPECT_FALSE(x->sync());
  // The dead socket no longer wakes the loop or the handlers.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(events, 0);
  x.reset();
}

}  // namespace
}  // namespace vorn
