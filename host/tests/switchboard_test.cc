/*
 * Tests the Switchboard relay with its three outputs captured. Commands to each child land in
 * sent, messages for the viewer land in viewer, and session ids come out as s1, s2 and so on.
 * ready() reports a start line from all four children and then clears what that produced, so each
 * test begins with every child up. Each test then drives the board the way main does, through
 * viewerJoined, fromViewer, fromChild, monitorsChanged and viewerLeft. It checks only the messages
 * that result.
 */
#include "Switchboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vorn::host {
namespace {

class SwitchboardTest : public ::testing::Test {
 protected:
  SwitchboardTest()
      : board({[this](Child c, const Json& m) {
                 sent.push_back({c, m});
               },
               [this](const Json& m) { viewer.push_back(m); },
               [this] { return "s" + std::to_string(++ids); }},
              Json::parse(R"([{"urls":"stun:127.0.0.1:3478"}])")) {}

  // The agent's screen flag given here later shows up in the viewer's welcome.
  void ready() {
    board.childStarted(Child::Agent, {{"type", "permissions"}, {"screen", true}});
    board.childStarted(Child::Input, {{"type", "permissions"}, {"accessibility", true}});
    board.childStarted(Child::Guard, {{"type", "ready"}, {"locked", false}});
    board.childStarted(Child::Display, {{"type", "ready"}, {"available", true}});
    sent.clear();
  }
  // Filters the captured commands down to one child's, keeping their order.
  std::vector<Json> to(Child child) {
    std::vector<Json> out;
    for (auto& [c, m] : sent) {
      if (c == child) out.push_back(m);
    }
    return out;
  }

  // Members are built in declaration order, so these exist before board, whose callbacks write to
  // them.
  int ids = 0;
  std::vector<std::pair<Child, Json>> sent;
  std::vector<Json> viewer;
  Switchboard board;
};

TEST_F(SwitchboardTest, HelloStartsASessionWithOnlyKnownFeatureFlags) {
  ready();
  board.viewerJoined();
  // The unknown bogus flag is dropped, and the non-boolean audio value becomes false.
  board.fromViewer(Json::parse(
      R"({"type":"hello","quality":"high","features":{"cursor":true,"move":true,"bogus":true,"audio":"yes"}})"));
  auto agent = to(Child::Agent);
  ASSERT_EQ(agent.size(), 1u);
  EXPECT_EQ(agent[0]["type"], "start");
  // s1 is the first id the fixture's counter gives.
  EXPECT_EQ(agent[0]["session"], "s1");
  EXPECT_EQ(agent[0]["quality"], "high");
  EXPECT_EQ(agent[0]["features"]["cursor"], true);
  EXPECT_EQ(agent[0]["features"]["move"], true);
  EXPECT_EQ(agent[0]["features"]["audio"], false);
  EXPECT_FALSE(agent[0]["features"].contains("bogus"));
  EXPECT_EQ(agent[0]["iceServers"][0]["urls"], "stun:127.0.0.1:3478");
  ASSERT_FALSE(viewer.empty());
  EXPECT_EQ(viewer.back()["type"], "welcome");
  EXPECT_EQ(viewer.back()["session"], "s1");
  EXPECT_EQ(viewer.back()["agent"]["screen"], true);
}

TEST_F(SwitchboardTest, SignallingIsRelayedWithSessionAndAttempts) {
  ready();
  board.viewerJoined();
  board.fromViewer({{"type", "hello"}});
  sent.clear();
  board.fromChild(Child::Agent,
                  {{"type", "offer"}, {"session", "s1"}, {"sdp", "v=0"}, {"attempt", 0}});
  // An offer for a session other than the current one is not relayed.
  board.fromChild(Child::Agent, {{"type", "offer"}, {"session", "old"}, {"sdp", "x"}});
  EXPECT_EQ(viewer.back()["sdp"], "v=0");
  board.fromViewer({{"type", "answer"}, {"sdp", "v=0 answer"}, {"attempt", 0}});
  board.fromViewer({{"type", "ice"},
                    {"candidate", "candidate:1"},
                    {"sdpMLineIndex", 0},
                    {"sdpMid", "video0"},
                    {"attempt", 0}});
  // Each restart raises the attempt counter by one, and ice is false when the viewer leaves it
  // out.
  board.fromViewer({{"type", "restart"}, {"ice", true}});
  board.fromViewer({{"type", "restart"}});
  board.fromViewer({{"type", "answer"}});  // No sdp: dropped.
  auto agent = to(Child::Agent);
  // There are four commands: the answer, the ice candidate and the two restarts; the answer
  // without sdp is not among them.
  ASSERT_EQ(agent.size(), 4u);
  EXPECT_EQ(agent[0],
            Json::parse(R"({"type":"answer","session":"s1","sdp":"v=0 answer","attempt":0})"));
  EXPECT_EQ(agent[1]["sdpMid"], "video0");
  EXPECT_EQ(agent[2], Json::parse(R"({"type":"restart","session":"s1","attempt":1,"ice":true})"));
  EXPECT_EQ(agent[3], Json::parse(R"({"type":"restart","session":"s1","attempt":2,"ice":false})"));
}

TEST_F(SwitchboardTest, InputEventsGoToTheInputHelperUnchanged) {
  ready();
  board.viewerJoined();
  board.fromViewer({{"type", "hello"}});
  sent.clear();
  Json event = {{"t", "down"}, {"x", 0.5}, {"y", 0.25}, {"b", 0}};
  board.fromChild(Child::Agent, {{"type", "input"}, {"session", "s1"}, {"event", event}});
  // Only an object event from the current session is forwarded; another session's event and a
  // non-object event are dropped.
  board.fromChild(Child::Agent, {{"type", "input"}, {"session", "other"}, {"event", event}});
  board.fromChild(Child::Agent, {{"type", "input"}, {"session", "s1"}, {"event", "text"}});
  auto input = to(Child::Input);
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0], event);
}

TEST_F(SwitchboardTest, FitWaitsForEachReplyAndTellsAgentAndInputTheDisplay) {
  ready();
  board.viewerJoined();
  board.fromViewer({{"type", "hello"}, {"fit", {{"w", 1280}, {"h", 720}}}});
  auto agent = to(Child::Agent);
  ASSERT_EQ(agent.size(), 1u);
  // A hello with a fit makes the agent wait for the display child before it captures.
  EXPECT_EQ(agent[0]["waitDisplay"], true);
  board.fromViewer({{"type", "fit"}, {"w", 1600}, {"h", 900}});
  auto display = to(Child::Display);
  ASSERT_EQ(display.size(), 1u) << "the second fit waits for the first reply";
  EXPECT_EQ(display[0], Json::parse(R"({"op":"fit","w":1280,"h":720})"));
  sent.clear();
  // The display's reply carries the new display id. It goes to the agent as a reacquire and to
  // input, and it releases the queued 1600 by 900 fit.
  board.fromChild(Child::Display,
                  {{"type", "fit"}, {"ok", true}, {"id", 77}, {"w", 1280}, {"h", 720}});
  EXPECT_EQ(to(Child::Agent).at(0),
            Json::parse(R"({"type":"reacquire","session":"s1","display":77})"));
  EXPECT_EQ(to(Child::Input).at(0), Json::parse(R"({"t":"display","id":77})"));
  EXPECT_EQ(to(Child::Display).at(0)["w"], 1600);
  // capturedDisplay follows the id that the display child reported.
  EXPECT_EQ(board.capturedDisplay(), 77u);
}

TEST_F(SwitchboardTest, GuardOnlyTakesKnownOpsAndItsRepliesReachTheViewer) {
  ready();
  board.viewerJoined();
  board.fromViewer({{"type", "hello"}});
  sent.clear();
  board.fromViewer({{"type", "guard"}, {"op", "cover"}, {"on", true}});
  // Only known ops reach the guard: shutdown-everything is dropped, while unlock passes with its
  // fields.
  board.fromViewer({{"type", "guard"}, {"op", "shutdown-everything"}});
  board.fromViewer({{"type", "guard"}, {"op", "unlock"}, {"p", "secret"}});
  auto guard = to(Child::Guard);
  ASSERT_EQ(guard.size(), 2u);
  EXPECT_EQ(guard[0], Json::parse(R"({"op":"cover","on":true})"));
  EXPECT_EQ(guard[1]["op"], "unlock");
  // Guard replies reach the viewer wrapped under message.
  board.fromChild(Child::Guard, {{"type", "cover"}, {"on", true}, {"tap", true}});
  EXPECT_EQ(viewer.back()["type"], "guard");
  EXPECT_EQ(viewer.back()["message"]["tap"], true);
}

TEST_F(SwitchboardTest, LeavingStopsTheSessionAndLocksACoveredScreenBeforeUncovering) {
  ready();
  board.viewerJoined();
  board.fromViewer({{"type", "hello"}});
  // The guard reports the cover on, so leaving must lock first.
  board.fromChild(Child::Guard, {{"type", "cover"}, {"on", true}, {"tap", true}});
  sent.clear();
  board.viewerLeft();
  EXPECT_EQ(to(Child::Agent).at(0), Json::parse(R"({"type":"stop","session":"s1"})"));
  EXPECT_EQ(to(Child::Input).at(0), Json::parse(R"({"t":"release"})"));
  auto guard = to(Child::Guard);
  ASSERT_GE(guard.size(), 1u);
  EXPECT_EQ(guard[0]["op"], "lock");
  for (auto& command : guard) EXPECT_NE(command["op"], "cover") << "not before the lock took";
  board.fromChild(Child::Guard, {{"type", "lock"}, {"ok", true}});
  auto afterLock = to(Child::Guard);
  // The lock success adds exactly one command, cover off.
  ASSERT_EQ(afterLock.size(), guard.size() + 1);
  EXPECT_EQ(afterLock.back(), Json::parse(R"({"op":"cover","on":false})"));
  // After leaving, the board holds no session.
  EXPECT_FALSE(board.session());
  board.fromViewer({{"type", "restart"}});
  EXPECT_EQ(to(Child::Agent).size(), 1u) << "nothing after the viewer left";
}

TEST_F(SwitchboardTest, ClipboardTextGoesThroughTheGuardBothWaysAndStopsWithTheViewer) {
  ready();
  board.viewerJoined();
  board.fromViewer({{"type", "hello"}});
  sent.clear();
  board.fromViewer({{"type", "guard"}, {"op", "watch-clip"}, {"on", true}});
  board.fromViewer({{"type", "guard"}, {"op", "clip-set"}, {"text", "Grüße ✓"}});
  EXPECT_EQ(to(Child::Guard),
            (std::vector<Json>{Json::parse(R"({"op":"watch-clip","on":true})"),
                               Json::parse(R"({"op":"clip-set","text":"Grüße ✓"})")}));
  // Clipboard text from the guard reaches the viewer unchanged, inside a guard message.
  board.fromChild(Child::Guard, {{"type", "clip"}, {"text", "remote ✗"}});
  EXPECT_EQ(viewer.back(),
            Json::parse(R"({"type":"guard","message":{"type":"clip","text":"remote ✗"}})"));
  sent.clear();
  board.viewerLeft();
  auto guard = to(Child::Guard);
  // Leaving turns clipboard watching off.
  EXPECT_NE(std::find(guard.begin(), guard.end(), Json::parse(R"({"op":"watch-clip","on":false})")),
            guard.end());
}

TEST_F(SwitchboardTest, AgentRestartEndsTheSessionForTheViewer) {
  ready();
  board.viewerJoined();
  board.fromViewer({{"type", "hello"}});
  // Losing the agent ends the session with a bye that names it.
  board.childEnded(Child::Agent);
  EXPECT_EQ(viewer.back(), Json::parse(R"({"type":"bye","reason":"agent"})"));
  EXPECT_FALSE(board.session());
}

TEST_F(SwitchboardTest, AChosenMonitorIsCapturedAndAimedAtUntilItGoesAway) {
  ready();
  const Json two = Json::parse(R"([
    {"id":66,"name":"DUMMY0","x":0,"y":0,"w":1920,"h":1080,"primary":true},
    {"id":67,"name":"DUMMY1","x":1920,"y":0,"w":1280,"h":1024,"primary":false}])");
  board.monitorsChanged(two);
  board.viewerJoined();
  board.fromViewer({{"type", "hello"}});
  EXPECT_EQ(viewer.back()["monitors"], two);
  // Captured 0 stands for the main monitor, the default before any choice.
  EXPECT_EQ(viewer.back()["captured"], 0);
  sent.clear();
  viewer.clear();

  // Choosing monitor 67 reacquires the agent on it, aims input there and tells the viewer.
  board.fromViewer({{"type", "monitor"}, {"id", 67}});
  EXPECT_EQ(board.capturedDisplay(), 67u);
  ASSERT_EQ(to(Child::Agent).size(), 1u);
  EXPECT_EQ(to(Child::Agent)[0], Json({{"type", "reacquire"}, {"display", 67}, {"session", "s1"}}));
  EXPECT_EQ(to(Child::Input).back(), Json({{"t", "display"}, {"id", 67}}));
  EXPECT_EQ(viewer.back()["captured"], 67);

  // The next session of this host starts on the chosen monitor.
  board.fromViewer({{"type", "hello"}});
  EXPECT_EQ(to(Child::Agent).back()["display"], 67);

  // The monitor is unplugged: back to the main one, and the viewer is told.
  sent.clear();
  // A list holding only the primary drops the choice. The reacquire then has no display field, and
  // its session is s2, from the second hello.
  board.monitorsChanged(Json::array({two[0]}));
  EXPECT_EQ(board.capturedDisplay(), 0u);
  EXPECT_EQ(to(Child::Agent).back(), Json({{"type", "reacquire"}, {"session", "s2"}}));
  EXPECT_EQ(viewer.back()["type"], "monitors");
  EXPECT_EQ(viewer.back()["captured"], 0);
}

TEST_F(SwitchboardTest, MonitorChoicesOutsideTheListAreRefused) {
  ready();
  board.monitorsChanged(
      Json::parse(R"([{"id":66,"w":1920,"h":1080,"primary":true},{"id":67,"w":800,"h":600}])"));
  board.viewerJoined();
  board.fromViewer({{"type", "hello"}});
  sent.clear();
  // Refused: ids not in the list, a negative, a string, a missing id, a value too large, and the
  // primary's own id, since the primary is chosen as 0.
  const Json refused[] = {
      {{"type", "monitor"}, {"id", 12345}}, {{"type", "monitor"}, {"id", -1}},
      {{"type", "monitor"}, {"id", "67"}},  {{"type", "monitor"}},
      {{"type", "monitor"}, {"id", 1e12}},  {{"type", "monitor"}, {"id", 66}},  // main = 0
  };
  for (const auto& m : refused) board.fromViewer(m);
  EXPECT_TRUE(to(Child::Agent).empty());
  EXPECT_EQ(board.capturedDisplay(), 0u);
  // Choosing 67 and then 0 gives two reacquires and ends back on the main monitor.
  board.fromViewer({{"type", "monitor"}, {"id", 67}});
  board.fromViewer({{"type", "monitor"}, {"id", 0}});
  EXPECT_EQ(to(Child::Agent).size(), 2u);
  EXPECT_EQ(board.capturedDisplay(), 0u);
}

TEST_F(SwitchboardTest, CopiedFilesComeFromTheGuardAndOnlySentFilesGoOnTheClipboard) {
  ready();
  board.viewerJoined();
  board.fromViewer({{"type", "hello"}});
  // Only string entries of the guard's pasteboard list count as copied; the number 3 is ignored.
  board.fromChild(Child::Guard, Json::parse(R"({"type":"pasteboard","files":["/home/a.txt",3]})"));
  EXPECT_TRUE(board.copied("/home/a.txt"));
  EXPECT_FALSE(board.copied("/home/b.txt"));
  EXPECT_FALSE(board.copied("3"));
  board.fromChild(Child::Guard, Json::parse(R"({"type":"pasteboard","files":[]})"));
  EXPECT_FALSE(board.copied("/home/a.txt")) << "a new list replaces the old one";

  // Only paths recorded by uploaded may go on the clipboard. Other paths and non-strings are
  // filtered out, a list left empty sends nothing, and a files value that is not an array is
  // ignored.
  board.uploaded("/root/Downloads/x.bin");
  sent.clear();
  board.fromViewer(
      Json::parse(R"({"type":"clip-files","files":["/root/Downloads/x.bin","/etc/shadow",7]})"));
  board.fromViewer(Json::parse(R"({"type":"clip-files","files":["/etc/shadow"]})"));
  board.fromViewer(Json::parse(R"({"type":"clip-files","files":"/root/Downloads/x.bin"})"));
  EXPECT_EQ(
      to(Child::Guard),
      std::vector<Json>{Json::parse(R"({"op":"clip-files","files":["/root/Downloads/x.bin"]})")});

  board.fromChild(Child::Guard, Json::parse(R"({"type":"pasteboard","files":["/home/a.txt"]})"));
  board.viewerLeft();
  EXPECT_FALSE(board.copied("/home/a.txt")) << "nothing is offered once the viewer is gone";
}

}  // namespace
}  // namespace vorn::host
