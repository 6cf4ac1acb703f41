// The cover policy between the guard, the cover window and the viewer.
#include "Protection.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn::host {
namespace {

// A LocalCover that records the lines it was given and can be made undrawable; show reports
// whether the window went up, and reason explains a failure.
class FakeCover : public LocalCover {
 public:
  bool show(const std::vector<std::string>& text) override {
    lines = text;
    up = drawable;
    return drawable;
  }
  void hide() override { up = false; }
  bool shown() const override { return up; }
  std::string reason() const override { return drawable ? "" : "no-window-manager"; }

  bool drawable = true;
  bool up = false;
  std::vector<std::string> lines;
};

class ProtectionTest : public ::testing::Test {
 protected:
  std::vector<Json> guard, viewer;
  FakeCover cover;
  // Commands for the guard and messages for the viewer are captured in order; the clock always
  // reads 14:05, so the cover text is predictable.
  Protection protection{{[this](const Json& m) { guard.push_back(m); },
                         [this](const Json& m) { viewer.push_back(m); }, &cover,
                         [] { return std::string("14:05"); }}};

  // Returns the op of each queued guard command and empties the queue, so each call sees only what
  // came after the previous one.
  std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (auto& m : guard) out.push_back(m["op"]);
    guard.clear();
    return out;
  }
  void guardSays(const Json& message) { last = protection.fromGuard(message); }
  // Brings the cover to its confirmed state: first it is asked for, then the guard reports it on,
  // then the guard commands so far are discarded.
  void coverUp() {
    protection.coverAsked(true);
    guardSays({{"type", "cover"}, {"on", true}, {"tap", true}});
    guard.clear();
  }
  std::optional<Json> last;
};

TEST_F(ProtectionTest, TheWindowGoesUpAtOnceAndComesDownOnlyWhenTheGuardIsOff) {
  protection.coverAsked(true);
  EXPECT_TRUE(cover.up);
  EXPECT_EQ(cover.lines.at(0), "This computer is in use remotely");
  EXPECT_NE(cover.lines.at(1).find("since 14:05"), std::string::npos);
  EXPECT_EQ(ops(), std::vector<std::string>{"cover"});
  guardSays({{"type", "cover"}, {"on", true}, {"tap", true}});
  EXPECT_EQ(last->value("screen", false), true);

  // Lowering takes two steps: the guard is told first, and the window stays up until the guard's
  // own off report arrives.
  protection.coverAsked(false);
  EXPECT_EQ(guard.back(), (Json{{"op", "cover"}, {"on", false}}));
  EXPECT_TRUE(cover.up) << "still up until the guard confirms";
  guardSays({{"type", "cover"}, {"on", false}, {"tap", true}});
  EXPECT_FALSE(cover.up);
}

TEST_F(ProtectionTest, ACoverThatCannotBeDrawnIsReported) {
  cover.drawable = false;
  protection.coverAsked(true);
  guardSays({{"type", "cover"}, {"on", true}, {"tap", true}});
  EXPECT_EQ((*last)["screen"], false);
  EXPECT_EQ((*last)["screenReason"], "no-window-manager");
}

TEST_F(ProtectionTest, LeavingLocksAndLowersOnlyAfterTheLockTook) {
  coverUp();
  protection.viewerLeft();
  EXPECT_EQ(ops(), std::vector<std::string>{"lock"});
  EXPECT_TRUE(cover.up);
  // Only a successful lock reply releases the cover-off command; even then the window waits for
  // the guard's off report.
  guardSays({{"type", "lock"}, {"ok", true}});
  EXPECT_EQ(guard, std::vector<Json>{(Json{{"op", "cover"}, {"on", false}})});
  EXPECT_TRUE(cover.up);
  guardSays({{"type", "cover"}, {"on", false}, {"tap", true}});
  EXPECT_FALSE(cover.up);
  EXPECT_FALSE(protection.covered());
}

TEST_F(ProtectionTest, AFailedLockKeepsTheCoverAndTheBlockAndSaysSo) {
  coverUp();
  protection.viewerLeft();
  guard.clear();
  guardSays({{"type", "lock"}, {"ok", false}, {"reason", "timeout"}});
  // After a failed lock no cover-off is sent; a third cover line and a lock-failed message to the
  // viewer explain why.
  EXPECT_TRUE(guard.empty()) << guard.front().dump();
  EXPECT_TRUE(cover.up);
  ASSERT_EQ(cover.lines.size(), 3u);
  EXPECT_NE(cover.lines[2].find("could not be locked"), std::string::npos);
  EXPECT_EQ(viewer.back(), (Json{{"type", "protection"}, {"state", "lock-failed"}}));
  // A viewer that comes back sees the cover up and may lower it.
  EXPECT_EQ((*protection.stateForNewViewer())["message"]["on"], true);
  protection.coverAsked(false);
  guardSays({{"type", "cover"}, {"on", false}, {"tap", true}});
  EXPECT_FALSE(cover.up);
}

TEST_F(ProtectionTest, AGuardThatDiesWhileCoveringGetsTheCoverBackAndTheViewerHears) {
  struct Case {
    bool drawable;
    std::vector<std::string> afterRestart;
  } cases[] = {{true, {"cover"}}, {false, {"cover", "lock"}}};
  for (auto& c : cases) {
    // Each case resets the fake cover, but the Protection object keeps its state across cases,
    // which is why each case ends by lowering the cover.
    cover = FakeCover();
    cover.drawable = c.drawable;
    viewer.clear();
    coverUp();
    protection.guardEnded();
    EXPECT_EQ(viewer.back(), (Json{{"type", "protection"}, {"state", "interrupted"}}));
    EXPECT_EQ(cover.up, c.drawable) << "the window is ours and stays";
    protection.guardStarted();
    // After the restart the cover is requested again; when the window could not be drawn, a lock
    // is requested as well.
    EXPECT_EQ(ops(), c.afterRestart);
    guardSays({{"type", "cover"}, {"on", true}, {"tap", true}});
    EXPECT_EQ(viewer.back(), (Json{{"type", "protection"}, {"state", "restored"}}));
    protection.coverAsked(false);
    guardSays({{"type", "cover"}, {"on", false}, {"tap", true}});
  }
}

TEST_F(ProtectionTest, AGuardThatDiesWhileTheLockIsAwaitedLocksAgainWhenBack) {
  coverUp();
  protection.viewerLeft();
  protection.guardEnded();
  guard.clear();
  protection.guardStarted();
  // The lock that was pending when the guard died is asked for again, after the cover.
  EXPECT_EQ(ops(), (std::vector<std::string>{"cover", "lock"}));
  guardSays({{"type", "cover"}, {"on", true}, {"tap", true}});
  guardSays({{"type", "lock"}, {"ok", true}});
  // The restarted guard's lock success then leads to cover off.
  EXPECT_EQ(ops(), std::vector<std::string>{"cover"});
  guardSays({{"type", "cover"}, {"on", false}, {"tap", true}});
  EXPECT_FALSE(cover.up);
}

TEST_F(ProtectionTest, NothingHappensWithoutACover) {
  protection.viewerLeft();
  protection.guardEnded();
  protection.guardStarted();
  EXPECT_TRUE(guard.empty());
  EXPECT_TRUE(viewer.empty());
  // With no cover ever raised, a new viewer gets no protection state at all.
  EXPECT_FALSE(protection.stateForNewViewer());
}

}  // namespace
}  // namespace vorn::host
