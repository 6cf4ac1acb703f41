// Local hardware input from LocalInput reaches an X client as events of the
// test desktop's own input devices.
// GoogleTest before Xlib, whose macros (None, Bool) break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "vorn/test/LocalInput.h"
#include "vorn/test/TestDesktop.h"

namespace {

using vorn::test::LocalInput;
using vorn::test::TestDesktop;

// Same deleter as the smoke test; it closes the listener's private X connection.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// One XI2 device event reduced to what the tests compare. source is the name of the physical
// device that produced the event.
struct SeenEvent {
  int type = 0;        // XI_KeyPress, XI_ButtonPress, ...
  int detail = 0;      // keycode or button
  std::string source;  // the device name
  double rootX = 0, rootY = 0;
};

// An override-redirect window at a fixed place that listens to XI2 events.
class Listener {
 public:
  // The window covers root x 200 to 799 and y 150 to 549, so its last pixel is (799, 549).
  static constexpr int kX = 200, kY = 150, kWidth = 600, kHeight = 400;

  // If the display or XInput is missing, the constructor returns early with window_ still 0, so
  // ready() is false. Override-redirect keeps any window manager from moving or decorating the
  // window, so it stays at kX, kY.
  Listener() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    int event, error;
    if (!XQueryExtension(dpy(), "XInputExtension", &xiOpcode_, &event, &error)) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = StructureNotifyMask;
    window_ =
        XCreateWindow(dpy(), DefaultRootWindow(dpy()), kX, kY, kWidth, kHeight, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    // XIMaskLen(XI_LASTEVENT) sizes the mask to hold a bit for every XI2 event type.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    // Events are selected on master devices, but each event's sourceid still names the slave
    // device that produced it, and that is the name the tests check.
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    for (int type : {XI_KeyPress, XI_KeyRelease, XI_ButtonPress, XI_ButtonRelease, XI_Motion})
      XISetMask(bits, type);
    XISelectEvents(dpy(), window_, &mask, 1);
    XMapRaised(dpy(), window_);
    XEvent e;
    // Waits for MapNotify, because setting focus on a window that is not yet viewable would fail.
    do XWindowEvent(dpy(), window_, StructureNotifyMask, &e);
    while (e.type != MapNotify);
    // Focus makes key events come to this window; the destructor hands focus back.
    XSetInputFocus(dpy(), window_, RevertToPointerRoot, CurrentTime);
    XSync(dpy(), False);
    int count = 0;
    // XIAllDevices includes the slave devices, so every sourceid seen later has a name.
    XIDeviceInfo* devices = XIQueryDevice(dpy(), XIAllDevices, &count);
    for (int i = 0; i < count; ++i) deviceNames_[devices[i].deviceid] = devices[i].name;
    XIFreeDeviceInfo(devices);
  }
  ~Listener() {
    if (!display_) return;
    if (window_) XDestroyWindow(dpy(), window_);
    // Returns focus to PointerRoot and syncs before display_ closes, so later tests do not find
    // focus on a destroyed window.
    XSetInputFocus(dpy(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(dpy(), False);
  }

  bool ready() const { return display_ && window_; }
  Display* dpy() const { return display_.get(); }

  // XSync first pulls every event the server has already sent into the queue, then all of them are
  // thrown away.
  void drain() {
    XSync(dpy(), False);
    while (XPending(dpy())) {
      XEvent e;
      XNextEvent(dpy(), &e);
    }
  }

  // The next XI2 event of the given type, waiting at most two seconds.
  std::optional<SeenEvent> next(int type) {
    // Events of other types found before the wanted one are consumed and lost. This is why callers
    // drain and act one step at a time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(dpy())) {
        XEvent e;
        XNextEvent(dpy(), &e);
        XGenericEventCookie* cookie = &e.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != xiOpcode_) continue;
        // The XI2 payload must be fetched before use and freed with XFreeEventData afterwards.
        if (!XGetEventData(dpy(), cookie)) continue;
        SeenEvent seen;
        seen.type = cookie->evtype;
        auto* device = static_cast<XIDeviceEvent*>(cookie->data);
        seen.detail = device->detail;
        // An unknown device ID maps to an empty name, which fails the device check instead of
        // crashing.
        seen.source = deviceNames_[device->sourceid];
        seen.rootX = device->root_x;
        seen.rootY = device->root_y;
        XFreeEventData(dpy(), cookie);
        if (seen.type == type) return seen;
      }
      // Sleeps up to 50 ms on the X socket, so new events are picked up without spinning.
      pollfd fd{ConnectionNumber(dpy()), POLLIN, 0};
      poll(&fd, 1, 50);
    }
    return std::nullopt;
  }

 private:
  DisplayPtr display_;
  Window window_ = 0;
  int xiOpcode_ = 0;
  std::map<int, std::string> deviceNames_;
};

// listener_ is declared before input_, so the window exists before input starts. SetUp parks the
// pointer at (210, 160), inside the window, and drains the motion that produced.
class LocalInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestDesktop::shared().ready()) << TestDesktop::shared().error();
    ASSERT_TRUE(listener_.ready());
    ASSERT_TRUE(input_.connected());
    ASSERT_TRUE(input_.moveTo(Listener::kX + 10, Listener::kY + 10));
    listener_.drain();
  }

  Listener listener_;
  LocalInput input_{TestDesktop::shared().feederSocket()};
};

// act returns whether LocalInput accepted the command; detail is ignored for motion events.
struct Case {
  const char* name;
  std::function<bool(LocalInput&)> act;
  int eventType;
  int detail;
  const char* device;
};

TEST_F(LocalInputTest, EventsArriveFromTheLocalDevices) {
  const Case cases[] = {
      {"key a down", [](LocalInput& in) { return in.keyDown(38); }, XI_KeyPress, 38,
       "vorn-keyboard"},
      {"key a up", [](LocalInput& in) { return in.keyUp(38); }, XI_KeyRelease, 38, "vorn-keyboard"},
      {"left button down", [](LocalInput& in) { return in.buttonDown(1); }, XI_ButtonPress, 1,
       "vorn-pointer"},
      {"left button up", [](LocalInput& in) { return in.buttonUp(1); }, XI_ButtonRelease, 1,
       "vorn-pointer"},
      {"wheel down", [](LocalInput& in) { return in.click(5); }, XI_ButtonPress, 5, "vorn-pointer"},
      {"relative motion", [](LocalInput& in) { return in.moveBy(7, 3); }, XI_Motion, 0,
       "vorn-pointer"},
      {"absolute motion", [](LocalInput& in) { return in.moveTo(400, 300); }, XI_Motion, 0,
       "vorn-tablet"},
  };
  // Draining before each case keeps leftovers, such as the release from the wheel click, from
  // matching a later case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener_.drain();
    ASSERT_TRUE(c.act(input_));
    auto seen = listener_.next(c.eventType);
    ASSERT_TRUE(seen.has_value());
    if (c.eventType != XI_Motion) {
      EXPECT_EQ(seen->detail, c.detail);
    }
    // Relative motion must come from the pointer device and absolute motion from the tablet.
    EXPECT_EQ(seen->source, c.device);
  }
}

// Each move starts where the last one ended: 321 + 10 = 331 and 234 + 5 = 239, then 331 - 31 = 300
// and 239 - 39 = 200, then (799, 549).
TEST_F(LocalInputTest, PointerLandsWhereItIsSent) {
  struct Move {
    const char* name;
    std::function<bool(LocalInput&)> act;
    double x, y;
  };
  // Starting from (210, 160), see SetUp.
  const Move moves[] = {
      {"absolute into the window", [](LocalInput& in) { return in.moveTo(321, 234); }, 321, 234},
      {"relative right and down", [](LocalInput& in) { return in.moveBy(10, 5); }, 331, 239},
      {"relative left and up", [](LocalInput& in) { return in.moveBy(-31, -39); }, 300, 200},
      {"absolute to the window's last pixel",
       [](LocalInput& in) {
         return in.moveTo(Listener::kX + Listener::kWidth - 1,
                          Listener::kY + Listener::kHeight - 1);
       },
       Listener::kX + Listener::kWidth - 1, Listener::kY + Listener::kHeight - 1},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(m.act(input_));
    Window root, child;
    int rootX, rootY, winX, winY;
    unsigned int mask;
    // The position is read straight from the server, so no events are needed.
    XQueryPointer(listener_.dpy(), DefaultRootWindow(listener_.dpy()), &root, &child, &rootX,
                  &rootY, &winX, &winY, &mask);
    EXPECT_EQ(rootX, m.x);
    EXPECT_EQ(rootY, m.y);
  }
}

TEST_F(LocalInputTest, AbsoluteMotionReachesTheScreenCorners) {
  Display* dpy = listener_.dpy();
  int width = DisplayWidth(dpy, DefaultScreen(dpy));
  int height = DisplayHeight(dpy, DefaultScreen(dpy));
  const std::pair<int, int> corners[] = {
      {0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}, {width / 2, height / 2}};
  for (auto [x, y] : corners) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    ASSERT_TRUE(input_.moveTo(x, y));
    Window root, child;
    int rootX, rootY, winX, winY;
    unsigned int mask;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    EXPECT_EQ(rootX, x);
    EXPECT_EQ(rootY, y);
  }
  // x = width is one pixel past the right edge, and -1 is one before the left.
  EXPECT_FALSE(input_.moveTo(width, 0)) << "outside the screen is refused";
  EXPECT_FALSE(input_.moveTo(-1, 0)) << "outside the screen is refused";
}

// 'Z' is sent as Shift_L followed by the z key, so four presses arrive for three characters.
// Keycodes come from the server's keymap rather than fixed numbers.
TEST_F(LocalInputTest, TypedTextArrivesAsKeysWithShiftWhereNeeded) {
  ASSERT_TRUE(input_.typeText("aZ1"));
  const int shift = XKeysymToKeycode(listener_.dpy(), XK_Shift_L);
  const int expected[] = {XKeysymToKeycode(listener_.dpy(), XK_a), shift,
                          XKeysymToKeycode(listener_.dpy(), XK_z),
                          XKeysymToKeycode(listener_.dpy(), XK_1)};
  for (int keycode : expected) {
    auto seen = listener_.next(XI_KeyPress);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->detail, keycode);
  }
  // A tab is not printable, so the whole text is refused.
  EXPECT_FALSE(input_.typeText("\t")) << "only printable ASCII";
}

TEST_F(LocalInputTest, MalformedCommandsAreRefusedAndChangeNothing) {
  const char* bad[] = {"",
                       "key",
                       "key 7 down",
                       "key 256 down",
                       "key 38 sideways",
                       "button 0 down",
                       "button 99 up",
                       "motion 1",
                       "motion x 1",
                       "abs -1 5",
                       "abs 70000 5",
                       "abs nan 5",
                       "teleport",
                       "key 38 down extra"};
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    // rfind with position 0 is a starts-with test: each reply must begin with "error".
    EXPECT_EQ(input_.command(line).rfind("error", 0), 0u);
  }
  // The typed API refuses the same kinds of input without sending a bad line.
  EXPECT_FALSE(input_.keyDown(300));
  EXPECT_FALSE(input_.moveBy(std::nan(""), 0));
  // Still in step after the refusals.
  EXPECT_TRUE(input_.sync());
  // XQueryKeymap gives 32 bytes, one bit per keycode 0 to 255; keycode 38 is bit 38 % 8 = 6 of
  // byte 38 / 8 = 4.
  char keys[32];
  XQueryKeymap(listener_.dpy(), keys);
  EXPECT_FALSE(keys[38 / 8] & (1 << (38 % 8))) << "nothing was pressed";
}

// A second LocalInput holds Shift and button 3, then goes out of scope. Both must be released once
// its connection ends.
TEST_F(LocalInputTest, HeldKeysAndButtonsAreLetGoWhenTheInputEnds) {
  {
    LocalInput scoped(TestDesktop::shared().feederSocket());
    ASSERT_TRUE(scoped.keyDown(50));  // Shift_L
    ASSERT_TRUE(scoped.buttonDown(3));
    char keys[32];
    XQueryKeymap(listener_.dpy(), keys);
    // Keycode 50 is bit 2 of byte 6, and it must be down while the scoped input is still alive.
    ASSERT_TRUE(keys[50 / 8] & (1 << (50 % 8)));
  }
  ASSERT_TRUE(input_.sync());
  char keys[32];
  XQueryKeymap(listener_.dpy(), keys);
  EXPECT_FALSE(keys[50 / 8] & (1 << (50 % 8)));
  Window root, child;
  int rootX, rootY, winX, winY;
  unsigned int mask;
  XQueryPointer(listener_.dpy(), DefaultRootWindow(listener_.dpy()), &root, &child, &rootX, &rootY,
                &winX, &winY, &mask);
  // The pointer mask carries both button and modifier state, so one check shows both button 3 and
  // Shift were let go.
  EXPECT_EQ(mask & (Button3Mask | ShiftMask), 0u);
}

}  // namespace
