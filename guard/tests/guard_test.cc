// Guard's cover, lock and unlock sequences against fake platform parts, with
// short waits. The real X11 parts are exercised by the desktop tests.
#include "Guard.h"

#include "vorn/dispatch.h"
#include "vorn/json_line.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vorn::guard {
namespace {

using namespace std::chrono_literals;

struct World {
  bool locked = false;
  int raised = 0;
  int lockRequests = 0;
  int wakes = 0;
  // When set, a lock request locks the screen this much later.
  std::optional<std::chrono::milliseconds> lockAfter;
  std::vector<KeyStroke> typed;
  // When set, the screen unlocks once this many strokes were typed.
  std::optional<size_t> unlockAfterStrokes;
  std::function<void(LocalInput)> blocked;
  bool grabOk = true;
  int lowered = 0;
};

class FakeCover : public InputCover {
 public:
  explicit FakeCover(World& w) : w_(w) {}
  bool raise(std::function<void(LocalInput)> blocked) override {
    w_.blocked = std::move(blocked);
    ++w_.raised;
    return w_.grabOk;
  }
  void lower() override { ++w_.lowered; }

 private:
  World& w_;
};

class FakeLock : public ScreenLock {
 public:
  explicit FakeLock(World& w) : w_(w) {}
  bool present() override { return true; }
  bool locked() override { return w_.locked; }
  void requestLock() override {
    ++w_.lockRequests;
    if (!w_.lockAfter) return;
    World* w = &w_;
    MainQueue::shared().after(*w_.lockAfter, [w] { w->locked = true; });
  }
  void wake() override { ++w_.wakes; }
  void watch(std::function<void(bool)>) override {}

 private:
  World& w_;
};

class FakeKeys : public KeyPoster {
 public:
  explicit FakeKeys(World& w) : w_(w) {}
  void stroke(const KeyStroke& key) override {
    w_.typed.push_back(key);
    if (w_.unlockAfterStrokes && w_.typed.size() >= *w_.unlockAfterStrokes) w_.locked = false;
  }

 private:
  World& w_;
};

class FakeOwner : public OwnerCheck {
 public:
  explicit FakeOwner(World& w) : w_(w) {}
  void check(Done done) override {
    ++checks;
    // What the cover looks like while the dialog is open.
    raisedDuringCheck = w_.raised;
    loweredDuringCheck = w_.lowered;
    MainQueue::shared().async([this, done] { done(answer, answer ? std::nullopt : reason); });
  }
  World& w_;
  int raisedDuringCheck = 0, loweredDuringCheck = 0;
  int checks = 0;
  bool answer = false;
  std::optional<std::string> reason = "not-authenticated";
};

// Everything the guard writes to standard output during the test.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    file_ = memfd_create("guard-test-stdout", 0);
    dup2(file_, STDOUT_FILENO);
  }
  ~StdoutCapture() { restore(); }
  std::vector<Json> messages() {
    restore();
    std::string text;
    char buffer[4096];
    ssize_t n;
    lseek(file_, 0, SEEK_SET);
    while ((n = read(file_, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    std::vector<Json> result;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      result.push_back(Json::parse(text.substr(start, end - start)));
      start = end + 1;
    }
    return result;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  int file_ = -1;
};

class GuardTest : public testing::Test {
 protected:
  void SetUp() override {
    GuardParts parts;
    parts.cover = std::make_unique<FakeCover>(world);
    parts.screenLock = std::make_unique<FakeLock>(world);
    parts.keys = std::make_unique<FakeKeys>(world);
    auto ownerCheck = std::make_unique<FakeOwner>(world);
    owner = ownerCheck.get();
    parts.owner = std::move(ownerCheck);
    GuardTiming timing{100ms, 200ms, 10ms, 30ms, 3ms};
    guard = Guard::make(std::move(parts), timing);
  }

  // Runs the main loop until `finished` is called (or a generous limit passes).
  void runUntilDone(const std::function<void(std::function<void()> finished)>& start) {
    auto& main = MainQueue::shared();
    bool done = false;
    auto limit = main.after(5s, [&] { main.quit(); });
    main.async([&] {
      start([&] {
        done = true;
        main.quit();
      });
    });
    main.run();
    limit->cancel();
    ASSERT_TRUE(done) << "the operation never finished";
  }

  std::string unlock(std::string password) {
    std::string result;
    runUntilDone([&](auto finished) {
      guard->unlock(std::move(password), [&, finished](const std::string& r) {
        result = r;
        finished();
      });
    });
    return result;
  }

  World world;
  FakeOwner* owner = nullptr;
  std::shared_ptr<Guard> guard;
};

TEST_F(GuardTest, VerifyLiftsTheGrabOnlyWhileTheDialogIsOpen) {
  struct Case {
    bool covered;
    bool answer;
  } cases[] = {{true, true}, {true, false}, {false, true}};
  for (const auto& c : cases) {
    StdoutCapture capture;
    if (c.covered) guard->setCover(true);
    world.raised = world.lowered = 0;
    owner->answer = c.answer;
    std::optional<bool> ok;
    std::optional<std::string> reason;
    runUntilDone([&](auto finished) {
      guard->verify([&, finished](bool answer, std::optional<std::string> why) {
        ok = answer;
        reason = why;
        finished();
      });
    });
    EXPECT_EQ(ok, c.answer);
    EXPECT_EQ(reason.has_value(), !c.answer);
    EXPECT_EQ(owner->loweredDuringCheck, c.covered ? 1 : 0) << "lifted for the dialog";
    EXPECT_EQ(owner->raisedDuringCheck, 0);
    EXPECT_EQ(world.raised, c.covered ? 1 : 0) << "taken again once it closed";
    EXPECT_EQ(guard->covering(), c.covered) << "verify never lowers the cover";
    guard->setCover(false);
  }
}

TEST_F(GuardTest, CoverRepliesWithGrabResultAndAlwaysTrueWhenLowered) {
  StdoutCapture capture;
  world.grabOk = false;
  guard->setCover(true);
  EXPECT_TRUE(guard->covering());
  guard->setCover(false);
  EXPECT_FALSE(guard->covering());
  world.grabOk = true;
  guard->setCover(true);
  EXPECT_EQ(capture.messages(),
            (std::vector<Json>{{{"type", "cover"}, {"on", true}, {"tap", false}},
                               {{"type", "cover"}, {"on", false}, {"tap", true}},
                               {{"type", "cover"}, {"on", true}, {"tap", true}}}));
  EXPECT_EQ(world.lowered, 1);
}

TEST_F(GuardTest, BlockedInputIsReportedOnlyWhileCovering) {
  StdoutCapture capture;
  guard->setCover(true);
  world.blocked(LocalInput::motion);
  world.blocked(LocalInput::motion);
  world.blocked(LocalInput::release);
  world.blocked(LocalInput::modifierPress);
  guard->setCover(false);
  world.blocked(LocalInput::press);  // a late event after lowering
  auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1], (Json{{"type", "pointer"}}));
  EXPECT_EQ(messages[2], (Json{{"type", "touched"}}));
}

TEST_F(GuardTest, LockWhenAlreadyLockedAnswersAtOnce) {
  world.locked = true;
  std::optional<std::pair<bool, std::optional<std::string>>> answer;
  guard->lock([&](bool ok, std::optional<std::string> reason) { answer = {ok, reason}; });
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->first);
  EXPECT_FALSE(answer->second);
  EXPECT_EQ(world.lockRequests, 0);
}

TEST_F(GuardTest, LockSucceedsWithinEitherWaitAndTimesOutOtherwise) {
  struct Case {
    std::optional<std::chrono::milliseconds> lockAfter;
    bool ok;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {50ms, true, std::nullopt},   // within the first wait
      {180ms, true, std::nullopt},  // within the second wait
      {std::nullopt, false, "timeout"},
  };
  for (const Case& c : cases) {
    world.locked = false;
    world.lockAfter = c.lockAfter;
    bool ok = !c.ok;
    std::optional<std::string> reason;
    int calls = 0;
    runUntilDone([&](auto finished) {
      guard->lock([&, finished](bool o, std::optional<std::string> r) {
        ok = o;
        reason = r;
        ++calls;
        finished();
      });
    });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(GuardTest, UnlockTypesEveryKeyThenReturn) {
  world.locked = true;
  EXPECT_EQ(unlock("aB1!"), "sent");
  EXPECT_EQ(world.typed,
            (std::vector<KeyStroke>{
                {'a', false}, {'B', true}, {'1', false}, {'!', true}, {0xff0d, false}}));
  EXPECT_EQ(world.wakes, 1);
}

TEST_F(GuardTest, EmptyPasswordPressesOnlyReturn) {
  world.locked = true;
  EXPECT_EQ(unlock(""), "sent");
  EXPECT_EQ(world.typed, (std::vector<KeyStroke>{{0xff0d, false}}));
}

TEST_F(GuardTest, UnlockRefusesWhenNotLockedOrUnsupported) {
  EXPECT_EQ(unlock("secret"), "not_locked");
  world.locked = true;
  for (const char* password : {"tab\there", "caf\xc3\xa9", "\xe4\xb8\xad", "line\n"}) {
    EXPECT_EQ(unlock(password), "unsupported");
  }
  EXPECT_TRUE(world.typed.empty());
  EXPECT_EQ(world.wakes, 0);
}

TEST_F(GuardTest, ScreenUnlockingMidwayStopsTheTyping) {
  world.locked = true;
  world.unlockAfterStrokes = 2;
  EXPECT_EQ(unlock("abcdef"), "stopped");
  EXPECT_EQ(world.typed.size(), 2u);
}

TEST_F(GuardTest, ScreenUnlockingAfterTheLastKeyCountsAsSent) {
  world.locked = true;
  world.unlockAfterStrokes = 3;
  EXPECT_EQ(unlock("abc"), "sent");
  EXPECT_EQ(world.typed.size(), 3u);  // Return not needed any more
}

TEST_F(GuardTest, SecondUnlockWhileTypingIsBusyEvenWhenNotLocked) {
  world.locked = true;
  std::vector<std::string> results;
  runUntilDone([&](auto finished) {
    guard->unlock("abcd", [&, finished](const std::string& r) {
      results.push_back(r);
      finished();
    });
    world.locked = false;  // does not matter to the second request
    guard->unlock("x", [&](const std::string& r) { results.push_back(r); });
    world.locked = true;
  });
  EXPECT_EQ(results, (std::vector<std::string>{"busy", "sent"}));
}

}  // namespace
}  // namespace vorn::guard
