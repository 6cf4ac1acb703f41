/*
 * Tests CaretWatch against a live GTK test window through the session's accessibility bus. SetUp
 * skips without X, a session bus or an accessibility switch, and records that switch so TearDown
 * can restore it. The fixture serves the main loop and collects the caret messages the watch
 * emits: nextMessage waits for one, quietSecond gathers one second's worth, and settled combines
 * them to return the final report once nothing new arrives. TearDown turns the watch off and
 * serves the loop briefly before the window goes.
 */
#include <gtest/gtest.h>

#include "CaretWatch.h"
#include "ClipboardOwner.h"
#include "GtkTestWindow.h"
#include "Pasteboard.h"
#include "RecordingEmit.h"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>

namespace vorn::guard {
namespace {

using namespace std::chrono_literals;

// The session's accessibility switch, read and written by the test itself.
std::optional<bool> a11yEnabled() {
  // Without a session bus the result is nullopt, which makes SetUp skip the test.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  // Reads org.a11y.Status IsEnabled through the Properties interface with a 2000 ms timeout; the
  // expected reply type is "(v)", so any failure leaves reply null and the result empty.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  std::optional<bool> result;
  if (reply) {
    GVariant* value = nullptr;
    // The property arrives wrapped in a variant, which is unpacked and must hold a boolean.
    g_variant_get(reply, "(v)", &value);
    result = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  // The bus reference is released on both paths, whether or not a reply came.
  g_object_unref(bus);
  return result;
}

void setA11yEnabled(bool on) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // A failed Set is not reported here; callers find out by reading the switch back with
  // a11yEnabled.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
}

class CaretAtspi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs the test desktop (X and a session bus)";
    // Kept so TearDown can put back whatever the session had, since a test flips the switch.
    initialSwitch = a11yEnabled();
    if (!initialSwitch) GTEST_SKIP() << "no accessibility bus";
    window = std::make_unique<testing::GtkTestWindow>();
    ASSERT_TRUE(window->ready()) << "the GTK test window did not come up";
    // Drops anything emitted before this test so that nextMessage starts clean.
    testing::takeEmitted();
  }
  void TearDown() override {
    watch.set(false);
    testing::serveMainFor(100ms);
    window.reset();
    if (initialSwitch) setA11yEnabled(*initialSwitch);
  }

  // The next caret message within a generous wait; nothing if none came.
  std::optional<Json> nextMessage() {
    // Up to 100 rounds of 20 ms, about two seconds; new messages are fetched only when pending is
    // empty, so leftovers from quietSecond come out first and in order.
    for (int i = 0; i < 100; ++i) {
      testing::serveMainFor(20ms);
      if (pending.empty()) {
        for (auto& m : testing::takeEmitted()) pending.push_back(m);
      }
      if (!pending.empty()) {
        Json m = pending.front();
        pending.erase(pending.begin());
        return m;
      }
    }
    return std::nullopt;
  }
  // Messages within a second (three ticks and more).
  std::vector<Json> quietSecond() {
    // Appends whatever arrived to the leftovers and hands back the whole list, leaving pending
    // empty.
    testing::serveMainFor(1000ms);
    auto more = testing::takeEmitted();
    pending.insert(pending.end(), more.begin(), more.end());
    return std::exchange(pending, {});
  }
  // The last message once the reports came to rest; null JSON if none came.
  Json settled() {
    std::vector<Json> all;
    if (auto first = nextMessage()) all.push_back(*first);
    // Repeats until one full second brings nothing, so the last message collected is the resting
    // state; this runs even when nextMessage found nothing.
    for (auto more = quietSecond(); !more.empty(); more = quietSecond()) {
      all.insert(all.end(), more.begin(), more.end());
    }
    return all.empty() ? Json() : all.back();
  }
  void focus(const std::string& name) { ASSERT_EQ(window->ask("focus " + name), "ok"); }

  static void expectRectangle(const Json& m) {
    // Heights outside 1 to 400 are rejected, the same bounds outside which CaretReports drops the
    // caret for the frame.
    for (const char* key : {"x", "y", "w", "h"}) ASSERT_TRUE(m.contains(key)) << m.dump();
    EXPECT_GT(m["h"].get<double>(), 1);
    EXPECT_LT(m["h"].get<double>(), 400);
  }

  std::optional<bool> initialSwitch;
  std::unique_ptr<testing::GtkTestWindow> window;
  CaretWatch watch;
  std::vector<Json> pending;
};

TEST_F(CaretAtspi, FocusedEntryIsReportedOnceWithItsCaret) {
  watch.set(true);
  auto first = nextMessage();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["type"], "caret");
  ASSERT_TRUE((*first)["field"].is_number_integer()) << first->dump();
  expectRectangle(*first);
  // Two quiet seconds are needed: only the second must be empty.
  quietSecond();  // The window manager may still be placing the new window.
  auto later = quietSecond();
  EXPECT_TRUE(later.empty()) << "a still caret is written once: " << Json(later).dump();
}

TEST_F(CaretAtspi, FieldNumberFollowsTheFocus) {
  watch.set(true);
  const Json onA = settled();
  ASSERT_TRUE(onA["field"].is_number_integer()) << onA.dump();
  // The starting number depends on the watch, so later expectations count up from it.
  const int64_t field = onA["field"];

  // Between two fields a tick may see no focus at all; what counts is where
  // the report ends up.
  focus("b");
  const Json onB = settled();
  EXPECT_EQ(onB["field"], field + 1);
  expectRectangle(onB);

  focus("a");
  EXPECT_EQ(settled()["field"], field + 2);

  focus("secret");
  EXPECT_EQ(settled()["field"], field + 3) << "a password field takes text too";

  focus("button");
  // A button takes no text, so the report is a null field with no rectangle.
  EXPECT_EQ(settled(), (Json{{"type", "caret"}, {"field", nullptr}}));
  EXPECT_TRUE(quietSecond().empty());
}

TEST_F(CaretAtspi, DisabledEntryIsNotEditable) {
  watch.set(true);
  focus("c");
  // Waits a full second so that the report for c is in before it is disabled.
  auto settled = quietSecond();
  ASSERT_FALSE(settled.empty());
  ASSERT_TRUE(settled.back()["field"].is_number_integer()) << settled.back().dump();
  ASSERT_EQ(window->ask("disable c"), "ok");
  // Disabling the focused entry alone changes the report to a null field.
  EXPECT_EQ(nextMessage(), (Json{{"type", "caret"}, {"field", nullptr}}));
}

TEST_F(CaretAtspi, SwitchingOnAgainRepeatsTheLastReport) {
  // Focus is set before the watch starts, so the first report already names entry a.
  focus("a");
  watch.set(true);
  const Json first = settled();
  ASSERT_TRUE(first["field"].is_number_integer()) << first.dump();
  watch.set(true);
  Json again = settled();
  ASSERT_TRUE(again["field"].is_number_integer()) << again.dump();
  // Switching on again while on restarts the reports: the same element comes back one number
  // higher.
  EXPECT_EQ(again["field"], first["field"].get<int64_t>() + 1) << "a restart forgets the element";
  // With the field aligned, the rest of the message must match exactly.
  again["field"] = first["field"];
  EXPECT_EQ(again, first);
}

TEST_F(CaretAtspi, AccessibilitySwitchIsPutBackOnlyWhenTheWatchTurnedItOn) {
  setA11yEnabled(false);
  watch.set(true);
  // Each check waits 300 ms for the switch change to take effect over D-Bus.
  testing::serveMainFor(300ms);
  EXPECT_EQ(a11yEnabled(), true);
  watch.set(false);
  testing::serveMainFor(300ms);
  EXPECT_EQ(a11yEnabled(), false);

  // When the switch was already on, turning the watch off must leave it on.
  setA11yEnabled(true);
  watch.set(true);
  testing::serveMainFor(300ms);
  watch.set(false);
  testing::serveMainFor(300ms);
  EXPECT_EQ(a11yEnabled(), true);
}

TEST_F(CaretAtspi, PasteLandsTheClipboardInTheFocusedField) {
  testing::ClipboardOwner owner("UTF8_STRING", "pasted by the guard");
  ASSERT_TRUE(owner.owns());
  focus("a");
  Pasteboard pasteboard;
  pasteboard.paste();
  std::optional<std::string> text;
  // Polls the entry's text for up to 50 rounds of 20 ms, stopping once the clipboard text shows
  // up.
  for (int i = 0; i < 50 && text != "pasted by the guard"; ++i) {
    testing::serveMainFor(20ms);
    text = window->ask("text a");
  }
  EXPECT_EQ(text, "pasted by the guard");
}

}  // namespace
}  // namespace vorn::guard
