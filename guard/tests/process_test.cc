// desktop-guard through its pipes, with no X display, no session bus and no
// polkit: the frame's protocol, defaults and shutdown.
#include "GuardProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace vorn::guard::testing {
namespace {

using namespace std::chrono_literals;

// Builds the guard's environment: DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR carry no value, and
// both D-Bus addresses point at a socket path under /nonexistent.
std::map<std::string, std::optional<std::string>> headless() {
  return {{"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"XDG_RUNTIME_DIR", std::nullopt},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-guard-test"},
          {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vorn-guard-test"}};
}

// Each test gets a fresh guard, built from headless() before SetUp runs. SetUp has already
// consumed the ready line, so the first next() in a test body reads the reply to that test's own
// commands.
class GuardProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here stops the test before its body runs, so no test talks to a guard that
    // never announced itself.
    auto ready = guard.next(10s);
    ASSERT_TRUE(ready);
    // Without a display or session the guard reports itself neither locked nor in accessibility
    // mode.
    EXPECT_EQ(*ready, (Json{{"type", "ready"}, {"locked", false}, {"accessibility", false}}));
  }

  // Sends a command whose reply is known and returns it: everything written
  // before it shows up in guard.skipped.
  void expectNothingBefore(const std::string& what) {
    // restore with display 1 is the marker because its reply is fixed in this environment. If any
    // earlier line had produced output, next() would return that output first, and the comparison
    // would fail, naming the offending line through `what`.
    guard.send(R"({"op":"restore","display":1})");
    auto marker = guard.next(5s);
    ASSERT_TRUE(marker);
    EXPECT_EQ(*marker, (Json{{"type", "restore"}, {"ok", true}})) << what;
  }

  GuardProcess guard{headless()};
};

// Each line is one of these: not valid JSON, not an object, an op that is not a string, a wrongly
// cased or unknown op, or a windows-in target with zero width, negative height, a string
// coordinate or an array. The rest are a truncated object, an invalid UTF-8 byte, or an op the
// guard answers with nothing (wake, paste, the watch-* ops, clip-set without string text).
TEST_F(GuardProcessTest, MalformedAndUnknownLinesAreIgnoredSilently) {
  const char* lines[] = {
      "",
      "not json",
      "[1,2,3]",
      "\"cover\"",
      "{}",
      R"({"op":5})",
      R"({"op":null,"on":true})",
      R"({"type":"cover","on":true})",
      R"({"op":"Cover","on":true})",
      R"({"op":"COVER"})",
      R"({"op":"cover","on":true)",
      R"({"op":"unknown"})",
      R"({"op":"windows-in"})",
      R"({"op":"windows-in","to":{"x":0,"y":0,"w":0,"h":100}})",
      R"({"op":"windows-in","to":{"x":0,"y":0,"w":800,"h":-1}})",
      R"({"op":"windows-in","to":{"x":"0","y":0,"w":800,"h":600}})",
      R"({"op":"windows-in","to":[0,0,800,600]})",
      "{\"op\":\"cover\xff\"}",
      R"({"op":"wake"})",
      R"({"op":"paste"})",
      R"({"op":"watch-pb","on":true})",
      R"({"op":"watch-pb","on":false})",
      R"({"op":"watch-caret","on":false})",
      R"({"op":"watch-clip","on":true})",
      R"({"op":"watch-clip"})",
      R"({"op":"clip-set"})",
      R"({"op":"clip-set","text":5})",
  };
  // A marker follows each line, so any reply is pinned to the line just sent instead of surfacing
  // under a later one.
  for (const char* line : lines) {
    guard.send(line);
    expectNothingBefore(line);
  }
}

// Every command here gets exactly one reply, compared whole, so an extra field or a changed
// default fails. Wrongly typed or extra fields fall back to defaults: "on":"yes" acts as false,
// and unlock with any p answers not_locked because nothing is locked.
TEST_F(GuardProcessTest, RepliesUseTheTableDefaults) {
  struct Case {
    std::string command;
    Json reply;
  };
  // The last case's text is (1 << 20) + 1 = 1,048,577 characters, one past 1 MiB, and its expected
  // reply is too-large rather than unavailable.
  const Case cases[] = {
      {R"({"op":"cover","on":false})", {{"type", "cover"}, {"on", false}, {"tap", true}}},
      {R"({"op":"cover"})", {{"type", "cover"}, {"on", false}, {"tap", true}}},
      {R"({"op":"cover","on":"yes"})", {{"type", "cover"}, {"on", false}, {"tap", true}}},
      // Without a display nothing can be blocked.
      {R"({"op":"cover","on":true})", {{"type", "cover"}, {"on", true}, {"tap", false}}},
      {R"({"op":"cover","on":false,"extra":[1]})",
       {{"type", "cover"}, {"on", false}, {"tap", true}}},
      {R"({"op":"unlock"})", {{"type", "unlock"}, {"result", "not_locked"}}},
      {R"({"op":"unlock","p":12})", {{"type", "unlock"}, {"result", "not_locked"}}},
      {R"({"op":"unlock","p":"\t"})", {{"type", "unlock"}, {"result", "not_locked"}}},
      {R"({"op":"restore"})", {{"type", "restore"}, {"ok", true}}},
      {R"({"op":"restore","display":"all"})", {{"type", "restore"}, {"ok", true}}},
      {R"({"op":"mode"})", {{"type", "mode"}, {"ok", false}}},
      {R"({"op":"mode","display":"x","id":"y"})", {{"type", "mode"}, {"ok", false}}},
      // No polkit here, and under root no session user: the owner cannot be checked.
      {R"({"op":"verify"})",
       {{"type", "verify"},
        {"ok", false},
        {"reason", geteuid() == 0 ? "no-session-user" : "no-polkit"}}},
      // No display: no clipboard to own; too much text is refused first.
      {R"({"op":"clip-set","text":"Grüße"})",
       {{"type", "clip-set"}, {"ok", false}, {"reason", "unavailable"}}},
      {R"({"op":"clip-set","text":")" + std::string((1 << 20) + 1, 'x') + R"("})",
       {{"type", "clip-set"}, {"ok", false}, {"reason", "too-large"}}},
  };
  for (const Case& c : cases) {
    guard.send(c.command);
    auto reply = guard.next(10s);
    // The message is cut to 80 characters because one command carries over a megabyte of text.
    ASSERT_TRUE(reply) << c.command.substr(0, 80);
    EXPECT_EQ(*reply, c.reply) << c.command.substr(0, 80);
  }
}

// These replies are checked only for their type and the kinds of their fields, not for their
// values.
TEST_F(GuardProcessTest, ServiceRepliesHaveTheirShape) {
  guard.send(R"({"op":"modes"})");
  auto modes = guard.next(10s);
  ASSERT_TRUE(modes);
  EXPECT_EQ(modes->value("type", ""), "modes");
  EXPECT_TRUE((*modes)["modes"].is_array());
  EXPECT_TRUE((*modes)["w"].is_number_integer());

  // The "from" list holds a bare number and a rect with missing fields; the guard must still
  // answer windows-in with an integer count.
  guard.send(R"({"op":"windows-in","to":{"x":0,"y":0,"w":800,"h":600},"from":[1,{"x":0}]})");
  auto moved = guard.next(10s);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->value("type", ""), "windows-in");
  EXPECT_TRUE((*moved)["moved"].is_number_integer());

  guard.send(R"({"op":"windows-back"})");
  auto back = guard.next(10s);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value("type", ""), "windows-back");
  EXPECT_TRUE((*back)["count"].is_number_integer());
}

TEST_F(GuardProcessTest, LockWithoutALockerTimesOut) {
  guard.send(R"({"op":"lock"})");
  // The 15 s wait leaves room for the guard's own lock wait to run out before it answers timeout.
  auto reply = guard.next(15s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (Json{{"type", "lock"}, {"ok", false}, {"reason", "timeout"}}));
}

TEST_F(GuardProcessTest, EndOfInputWithCoverDownExitsAtOnceWritingNothing) {
  // With the cover down, closing input alone must end the guard with status 0 within 5 s.
  // next(0ms) then checks, without waiting, that nothing was written after ready.
  guard.closeInput();
  auto status = guard.waitExit(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(guard.next(0ms));
}

TEST_F(GuardProcessTest, EndOfInputWithCoverUpTriesToLockThenExits) {
  guard.send(R"({"op":"cover","on":true})");
  ASSERT_TRUE(guard.next(5s));
  // The clock starts after the cover reply, so the measured time covers only the shutdown.
  auto started = std::chrono::steady_clock::now();
  guard.closeInput();
  auto status = guard.waitExit(15s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  // The lock sequence ran its waits (nothing here can lock) and replied nothing.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 6s);
  EXPECT_FALSE(guard.next(0ms));
}

TEST_F(GuardProcessTest, PasswordNeverReachesAnyOutput) {
  const std::string secret = "Zq7-unlock-canary";
  // The canary goes out three ways: plain, with an escaped é appended, and in a line cut short.
  // The search covers guard.allOutput() after exit, so the secret must not appear anywhere in it.
  guard.send(R"({"op":"unlock","p":")" + secret + R"("})");
  guard.send(R"({"op":"unlock","p":")" + secret + R"(\u00e9"})");
  guard.send(R"({"op":"unlock","p":")" + secret + R"(")");  // cut off: malformed
  guard.closeInput();
  ASSERT_TRUE(guard.waitExit(5s));
  std::string output = guard.allOutput();
  EXPECT_EQ(output.find(secret), std::string::npos) << "the password leaked";
  // The not_locked check shows the well-formed unlocks were actually answered, so the missing
  // secret is not due to silence.
  EXPECT_NE(output.find("not_locked"), std::string::npos);
}

}  // namespace
}  // namespace vorn::guard::testing
