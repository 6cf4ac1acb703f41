// Sees every component of the test desktop answer as a client would.
// GoogleTest before Xlib, whose macros (None, Bool) break its headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gio/gio.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "vorn/test/TestDesktop.h"

namespace {

using vorn::test::TestDesktop;

// Deleter that lets the unique_ptr close the X connection, so an ASSERT that leaves SetUp or a
// test early still closes it.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Each test opens its own X connection, from the DISPLAY environment variable, and only once the
// shared test desktop reports ready; otherwise the desktop's error becomes the failure message.
class DesktopSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestDesktop::shared().ready()) << TestDesktop::shared().error();
    display_.reset(XOpenDisplay(nullptr));
    ASSERT_NE(display_, nullptr);
  }
  Display* dpy() { return display_.get(); }
  Window root() { return DefaultRootWindow(dpy()); }

  // Reads a property that holds one window ID. A missing property, one of another type or one with
  // no items gives nullopt, so callers can tell "absent" from any window value.
  std::optional<Window> windowProperty(Window window, const char* name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Atom atom = XInternAtom(dpy(), name, False);
    // An offset of 0 and a length of 1 fetch only the first 32-bit item, which is all a
    // window-valued property needs here.
    if (XGetWindowProperty(dpy(), window, atom, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) != Success ||
        !data || count != 1) {
      // Xlib can hand back a buffer even when the checks fail, so it is freed on this path too.
      if (data) XFree(data);
      return std::nullopt;
    }
    Window value = *reinterpret_cast<Window*>(data);
    XFree(data);
    return value;
  }

  DisplayPtr display_;
};

// Outputs are gathered into a set, so their order and any extra outputs do not matter. Only the
// sixteen DUMMY names must all be present.
TEST_F(DesktopSmoke, RandrOffersSixteenDummyOutputsWithOnePrimaryFullHdMonitor) {
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy(), root());
  ASSERT_NE(resources, nullptr);
  std::set<std::string> names;
  for (int i = 0; i < resources->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(dpy(), resources, resources->outputs[i]);
    names.insert(info->name);
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(resources);
  // Checks DUMMY0 through DUMMY15; the streamed i names the one that is missing.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(names.count("DUMMY" + std::to_string(i))) << i;

  int count = 0;
  // True asks for active monitors only, so the fifteen unused dummy outputs are not counted and
  // exactly one monitor must remain.
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy(), root(), True, &count);
  ASSERT_EQ(count, 1);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].width, 1920);
  EXPECT_EQ(monitors[0].height, 1080);
  EXPECT_EQ(monitors[0].x, 0);
  EXPECT_EQ(monitors[0].y, 0);
  XRRFreeMonitors(monitors);
}

TEST_F(DesktopSmoke, RandrAddsAMonitorOfAnySizeMakesItPrimaryAndRestores) {
  // Renders each monitor as name, a star when primary, size and x offset, for example "DUMMY0*
  // 1920x1080+0;". That lets a whole layout be compared as one string.
  auto monitors = [&] {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(dpy(), root(), True, &count);
    std::string text;
    for (int i = 0; i < count; ++i) {
      char* name = XGetAtomName(dpy(), list[i].name);
      text += std::string(name) + (list[i].primary ? "*" : "") + " " +
              std::to_string(list[i].width) + "x" + std::to_string(list[i].height) + "+" +
              std::to_string(list[i].x) + ";";
      XFree(name);
    }
    XRRFreeMonitors(list);
    return text;
  };
  const std::string before = monitors();
  // The && chain stops at the first failing xrandr step: define the mode, attach it to DUMMY1,
  // then switch DUMMY1 on beside DUMMY0 as primary.
  ASSERT_EQ(std::system("xrandr --newmode vorn-smoke-1000x700 56.25 1000 1056 1152 1304 700 703 "
                        "713 720 -hsync +vsync && xrandr --addmode DUMMY1 vorn-smoke-1000x700 && "
                        "xrandr --output DUMMY1 --mode vorn-smoke-1000x700 --right-of DUMMY0 "
                        "--primary"),
            0);
  // The layout is captured before the restore, and the expectations run only after it. A mismatch
  // therefore cannot leave DUMMY1 switched on for later tests.
  const std::string added = monitors();
  // The later steps are joined with ';', so the mode is removed even if an earlier step fails.
  // --fb shrinks the root back, since DUMMY1 beside DUMMY0 widened it to 1920 + 1000 = 2920
  // pixels.
  int restored = std::system(
      "xrandr --output DUMMY1 --off && xrandr --output DUMMY0 --primary --fb 1920x1080; "
      "xrandr --delmode DUMMY1 vorn-smoke-1000x700; xrandr --rmmode vorn-smoke-1000x700");
  // DUMMY1 starts at x 1920, the right edge of DUMMY0, and carries the star; DUMMY0 stays at 0 and
  // has lost it.
  EXPECT_NE(added.find("DUMMY1* 1000x700+1920;"), std::string::npos) << added;
  EXPECT_NE(added.find("DUMMY0 1920x1080+0;"), std::string::npos) << added;
  EXPECT_EQ(restored, 0);
  // The restored layout must match the first snapshot exactly, primary mark included.
  EXPECT_EQ(monitors(), before);
}

// EWMH managers point the root's _NET_SUPPORTING_WM_CHECK at a child window of their own.
TEST_F(DesktopSmoke, AnEwmhWindowManagerRuns) {
  auto check = windowProperty(root(), "_NET_SUPPORTING_WM_CHECK");
  ASSERT_TRUE(check.has_value());
  // The check window names itself, which proves the manager is alive and not stale.
  EXPECT_EQ(windowProperty(*check, "_NET_SUPPORTING_WM_CHECK"), check);
}

// Two steps: the a11y bus on the session bus must report IsEnabled, then its private bus address
// must lead to an AT-SPI registry that answers a Ping.
TEST_F(DesktopSmoke, TheAccessibilityBusIsEnabledAndItsRegistryAnswers) {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(session, nullptr) << (error ? error->message : "");
  GVariant* enabled = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(enabled, nullptr) << (error ? error->message : "");
  GVariant* inner = nullptr;
  // The "(v)" format yields a new reference to the boxed value, which needs its own unref besides
  // the reply's.
  g_variant_get(enabled, "(v)", &inner);
  EXPECT_TRUE(g_variant_get_boolean(inner));
  g_variant_unref(inner);
  g_variant_unref(enabled);

  GVariant* address = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(address, nullptr) << (error ? error->message : "");
  const gchar* a11yAddress = nullptr;
  // "&s" borrows the string inside the reply rather than copying it. That is why address is
  // unreffed only after the connection has been made from it.
  g_variant_get(address, "(&s)", &a11yAddress);
  // MESSAGE_BUS_CONNECTION makes GDBus register with the bus, which is needed before a well-known
  // name such as the registry can be addressed.
  GDBusConnection* a11y = g_dbus_connection_new_for_address_sync(
      a11yAddress,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_variant_unref(address);
  ASSERT_NE(a11y, nullptr) << (error ? error->message : "");
  GVariant* pong = g_dbus_connection_call_sync(
      a11y, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
      "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  // EXPECT rather than ASSERT, so the two connections below are still released when the Ping
  // fails.
  EXPECT_NE(pong, nullptr) << (error ? error->message : "");
  if (pong) g_variant_unref(pong);
  g_object_unref(a11y);
  g_object_unref(session);
}

// Server facts gathered through the asynchronous client API.
struct PulseFacts {
  // Set on context failure or at the end of the sink lookup; this is what stops the loop in the
  // test.
  bool done = false;
  bool failed = false;
  std::string error;
  std::string defaultSink;
  // Stays 0 when no sink has the default sink's name, which fails the rate check.
  uint32_t sinkRate = 0;
};

// The callbacks chain: READY asks for server info, that answer asks for the default sink by name,
// and the sink answer records the rate. Each lambda has no captures and reaches the state through
// the userdata pointer.
TEST_F(DesktopSmoke, PulseAudioDefaultsToA48kHzNullSinkWhoseMonitorRecords) {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "vorn-smoke");
  ASSERT_GE(pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr), 0);
  PulseFacts facts;
  pa_context_set_state_callback(
      context,
      [](pa_context* c, void* data) {
        auto* f = static_cast<PulseFacts*>(data);
        pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
          f->failed = f->done = true;
          f->error = pa_strerror(pa_context_errno(c));
        } else if (state == PA_CONTEXT_READY) {
          // Dropping the operation reference at once does not cancel the request; its callback
          // still runs from the main loop.
          pa_operation_unref(pa_context_get_server_info(
              c,
              [](pa_context* c, const pa_server_info* info, void* data) {
                auto* f = static_cast<PulseFacts*>(data);
                // An empty name when the server has no default sink; the lookup then fails and the
                // check below reports it.
                f->defaultSink = info->default_sink_name ? info->default_sink_name : "";
                pa_operation_unref(pa_context_get_sink_info_by_name(
                    c, f->defaultSink.c_str(),
                    [](pa_context*, const pa_sink_info* sink, int eol, void* data) {
                      auto* f = static_cast<PulseFacts*>(data);
                      if (sink) f->sinkRate = sink->sample_spec.rate;
                      // On a failed lookup the callback gets a null sink and a negative eol, so
                      // done is still set and sinkRate stays 0.
                      if (eol) f->done = true;
                    },
                    f));
              },
              f));
        }
      },
      &facts);
  // Each iteration may block until something happens, so this caps the number of events, not time.
  // If done never comes, failed stays false and the value checks fail instead.
  for (int i = 0; i < 1000 && !facts.done; ++i) pa_mainloop_iterate(loop, 1, nullptr);
  // Disconnecting moves the context to TERMINATED, which the callback would otherwise record as a
  // failure.
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  // The checks come after the teardown, so nothing is left behind when one of them fails.
  ASSERT_FALSE(facts.failed) << facts.error;
  EXPECT_EQ(facts.defaultSink, "vorn_null");
  EXPECT_EQ(facts.sinkRate, 48000u);

  // 10 ms of whatever plays (silence) from the default source, the sink's monitor.
  pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
  int error = 0;
  pa_simple* recorder = pa_simple_new(nullptr, "vorn-smoke", PA_STREAM_RECORD, nullptr, "monitor",
                                      &spec, nullptr, nullptr, &error);
  ASSERT_NE(recorder, nullptr) << pa_strerror(error);
  // 480 frames of 2 channels of 2 bytes each give 1920 bytes, which is 10 ms at 48000 Hz.
  char samples[480 * 4];
  // pa_simple_read blocks until the whole buffer is filled, so success shows the monitor source
  // delivers audio.
  EXPECT_EQ(pa_simple_read(recorder, samples, sizeof samples, &error), 0) << pa_strerror(error);
  pa_simple_free(recorder);
}

TEST_F(DesktopSmoke, XscreensaverAnswersAsTheTestUser) {
  // 2>&1 folds the tool's error text into the output, so a failing pclose shows why.
  FILE* pipe = popen("xscreensaver-command -time 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  std::string output;
  while (fgets(line, sizeof line, pipe)) output += line;
  // pclose returns the wait status, which is 0 only when the command exited with 0.
  EXPECT_EQ(pclose(pipe), 0) << output;
  EXPECT_NE(output.find("XScreenSaver"), std::string::npos) << output;
  EXPECT_EQ(output.find("locked"), std::string::npos) << "the desktop starts unlocked";
  // Also requires the shared desktop to name the user it runs as.
  EXPECT_FALSE(TestDesktop::shared().user().empty());
}

}  // namespace
