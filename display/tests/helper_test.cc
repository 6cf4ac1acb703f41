/*
 * Drives Helper against FakeScreen, a VirtualScreen whose outcomes each test sets and which
 * records every resize and release. The fixture builds Helper with a reply callback that collects
 * JSON into replies and an exit callback that counts exits. fit() sends one fit line and expects
 * exactly one reply. The tests cover the ready message, size fitting, rejecting bad sizes, failure
 * reasons, keeping the display when a resize fails, and the three endings: "off", end of input and
 * gone.
 */
#include "Helper.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn::display {
namespace {

// A display slot whose failures the test chooses.
class FakeScreen final : public VirtualScreen {
 public:
  // These four fields are the outcomes a test chooses before calling the helper.
  bool isAvailable = true;
  std::optional<std::string> createError;
  bool resizeWorks = true;
  bool mainWorks = true;

  // This is the fake's own state, read back by tests through exists(), bounds(), releases and
  // resizes.
  bool exists_ = false;
  std::optional<Size> shown;
  int releases = 0;
  std::vector<Size> resizes;

  bool available() const override { return isAvailable; }
  bool exists() const override { return exists_; }
  // The id is 77 only while a display exists, and that is the id fit replies are expected to
  // carry.
  uint32_t id() const override { return exists_ ? 77 : 0; }
  std::optional<Size> bounds() const override { return shown; }
  // A set createError is returned as is, and the helper must use it as the reply's reason.
  std::optional<std::string> create() override {
    if (createError) return createError;
    exists_ = true;
    return std::nullopt;
  }
  // Every attempt is recorded, including failed ones, so tests can count how many resizes the
  // helper tried.
  bool resize(Size size) override {
    resizes.push_back(size);
    if (!resizeWorks) return false;
    shown = size;
    return true;
  }
  bool makeMain() override { return mainWorks; }
  // Releasing also clears the shown size, so bounds() reports nothing afterwards.
  void release() override {
    ++releases;
    exists_ = false;
    shown.reset();
  }
  // The fake never raises events, so tests trigger gone() on the helper directly.
  void onGone(std::function<void()>) override {}
  int eventFd() const override { return -1; }
  void processEvents() override {}
};

class HelperTest : public ::testing::Test {
 protected:
  FakeScreen screen;
  std::vector<Json> replies;
  int exits = 0;
  // helper is declared last, so screen, replies and exits are built before it and outlive it.
  Helper helper{screen, [this](const Json& j) { replies.push_back(j); }, [this] { ++exits; }};

  Json fit(int w, int h) {
    replies.clear();
    helper.handleLine(Json{{"op", "fit"}, {"w", w}, {"h", h}}.dump());
    // Every fit line must be answered exactly once. An empty result is returned when there is no
    // reply, so the caller's checks fail instead of crashing.
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? Json() : replies.back();
  }
};

TEST_F(HelperTest, ReadyTellsWhetherADisplayCanBeAdded) {
  for (bool available : {true, false}) {
    replies.clear();
    screen.isAvailable = available;
    helper.start();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Json{{"type", "ready"}, {"available", available}}));
  }
}

TEST_F(HelperTest, FitReportsTheFittedSize) {
  // 3840x2160 fits to 2560x1440, and the reply carries the fake's id 77.
  EXPECT_EQ(fit(3840, 2160),
            (Json{{"type", "fit"}, {"ok", true}, {"id", 77}, {"w", 2560}, {"h", 1440}}));
  EXPECT_EQ(fit(200, 100)["w"], 320);
  // Each fit made exactly one resize attempt.
  EXPECT_EQ(screen.resizes.size(), 2u);
}

TEST_F(HelperTest, BadSizesFailWithoutMakingADisplay) {
  for (const char* line : {R"({"op":"fit","w":0,"h":100})", R"({"op":"fit","h":100})",
                           R"({"op":"fit","w":100,"h":-1})", R"({"op":"fit","w":"9","h":9})"}) {
    replies.clear();
    helper.handleLine(line);
    ASSERT_EQ(replies.size(), 1u) << line;
    EXPECT_EQ(replies[0], (Json{{"type", "fit"}, {"ok", false}, {"reason", "failed"}})) << line;
  }
  EXPECT_FALSE(screen.exists());
  // No resize was tried, so bad sizes are turned down before any display is created.
  EXPECT_TRUE(screen.resizes.empty());
}

TEST_F(HelperTest, CreationErrorsAreTheReason) {
  for (const char* reason : {"unavailable", "mirrored", "failed"}) {
    screen.createError = reason;
    EXPECT_EQ(fit(800, 600), (Json{{"type", "fit"}, {"ok", false}, {"reason", reason}}));
    EXPECT_FALSE(screen.exists());
  }
}

// When the first size does not take, the display just created is released exactly once.
TEST_F(HelperTest, FirstSizeThatDoesNotTakeLeavesNoDisplay) {
  screen.resizeWorks = false;
  EXPECT_EQ(fit(800, 600)["reason"], "failed");
  EXPECT_FALSE(screen.exists());
  EXPECT_EQ(screen.releases, 1);
}

// A display that already showed 800x600 stays. The reply is ok, gives the old size and marks it
// "kept".
TEST_F(HelperTest, LaterSizeThatDoesNotTakeKeepsTheDisplay) {
  fit(800, 600);
  screen.resizeWorks = false;
  EXPECT_EQ(
      fit(1024, 768),
      (Json{{"type", "fit"}, {"ok", true}, {"id", 77}, {"w", 800}, {"h", 600}, {"kept", true}}));
  EXPECT_TRUE(screen.exists());
}

// Failing to become main gives "failed", but the display stays, and the next fit still resizes it.
TEST_F(HelperTest, NotBecomingMainFailsButKeepsTheDisplay) {
  screen.mainWorks = false;
  EXPECT_EQ(fit(800, 600)["reason"], "failed");
  EXPECT_TRUE(screen.exists());
  EXPECT_EQ(fit(900, 600)["reason"], "failed");
  EXPECT_EQ(screen.resizes.size(), 2u);
}

TEST_F(HelperTest, OffReleasesRepliesAndEnds) {
  fit(800, 600);
  replies.clear();
  helper.handleLine(R"({"op":"off"})");
  EXPECT_EQ(replies, (std::vector<Json>{Json{{"type", "off"}}}));
  EXPECT_FALSE(screen.exists());
  EXPECT_EQ(exits, 1);
  // Nothing runs after the end.
  helper.handleLine(R"({"op":"fit","w":800,"h":600})");
  EXPECT_EQ(replies.size(), 1u);
}

TEST_F(HelperTest, EndOfInputReleasesSilently) {
  fit(800, 600);
  replies.clear();
  helper.endOfInput();
  // Unlike "off", end of input releases the display without any reply.
  EXPECT_TRUE(replies.empty());
  EXPECT_FALSE(screen.exists());
  EXPECT_EQ(exits, 1);
}

TEST_F(HelperTest, GoneReportsAndEnds) {
  fit(800, 600);
  replies.clear();
  helper.gone();
  EXPECT_EQ(replies, (std::vector<Json>{Json{{"type", "gone"}}}));
  EXPECT_EQ(exits, 1);
}

TEST_F(HelperTest, IgnoresUnknownLines) {
  // This covers lines that are not JSON, an unknown op, and a message keyed by "type" instead of
  // "op". None of them may reply or end the helper.
  for (const char* line : {"", "x", R"({"op":"on"})", R"({"type":"fit","w":1,"h":1})"}) {
    helper.handleLine(line);
  }
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(exits, 0);
}

}  // namespace
}  // namespace vorn::display
