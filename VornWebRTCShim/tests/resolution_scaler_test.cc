// The encode size under maintain-framerate, in virtual time.
#include "ResolutionScaler.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace vorn::rtc {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

struct Stream {
  ResolutionScaler scaler;
  int64_t nowNs = 0;
  std::pair<int, int> size;
  std::vector<std::pair<int, int>> sizes;  // Each size in the order they came.
  std::optional<double> changedAt;         // Seconds of the last change.

  // `seconds` of pictures at `fps` of width × height, each coming out with quantiser `qp`.
  void pictures(double seconds, double fps, int width, int height, int64_t rateBps, int qp,
                bool mayScale = true, double maxFps = 30) {
    int64_t end = nowNs + static_cast<int64_t>(seconds * kNsPerSecond);
    for (; nowNs < end; nowNs += static_cast<int64_t>(kNsPerSecond / fps)) {
      size = scaler.next(nowNs, width, height, rateBps, maxFps, mayScale);
      if (sizes.empty() || sizes.back() != size) {
        if (!sizes.empty()) changedAt = nowNs / 1e9;
        sizes.push_back(size);
      }
      scaler.onQuantiser(qp);
    }
  }
};

TEST(ResolutionScaler, GivesUpResolutionOnlyWhenTheRateCannotKeepItSharp) {
  struct Case {
    const char* name;
    double fps;
    int64_t rateBps;
    int qp;
    bool mayScale;
    std::pair<int, int> expected;
  } cases[] = {
      // 500 kbit/s over 1280×720×30 is 0.018 bit/pixel.
      {"busy screen, short rate: half size", 30, 500'000, 48, true, {640, 360}},
      {"the same with maintain-resolution: full size", 30, 500'000, 48, false, {1280, 720}},
      // 1.5 Mbit/s: 0.054 at full size, 0.096 at three quarters.
      {"somewhat short: three quarters", 30, 1'500'000, 45, true, {960, 540}},
      {"enough rate: full size", 30, 4'000'000, 40, true, {1280, 720}},
      {"fine pictures (scrolling text) at a short rate: full size",
       30,
       500'000,
       18,
       true,
       {1280, 720}},
      {"few pictures (typing): full size", 3, 500'000, 40, true, {1280, 720}},
      {"an encoder without a quantiser is judged by bits", 30, 500'000, -1, true, {640, 360}},
  };
  for (const auto& c : cases) {
    Stream run;
    run.pictures(10, c.fps, 1280, 720, c.rateBps, c.qp, c.mayScale);
    EXPECT_EQ(run.size, c.expected) << c.name;
    if (!c.mayScale) {
      EXPECT_EQ(run.sizes.size(), 1u) << c.name;
    }
  }
}

TEST(ResolutionScaler, SizesStayEvenAndKeepTheAspect) {
  struct Case {
    int width, height;
    std::pair<int, int> threeQuarters, half;
  } cases[] = {
      {1920, 1080, {1440, 810}, {960, 540}},
      {1366, 768, {1024, 576}, {682, 384}},
      {1280, 800, {960, 600}, {640, 400}},
  };
  for (const auto& c : cases) {
    Stream run;
    run.pictures(5, 30, c.width, c.height, 300'000, 50);
    std::vector<std::pair<int, int>> expected{{c.width, c.height}, c.threeQuarters, c.half};
    EXPECT_EQ(run.sizes, expected) << c.width;
  }
}

TEST(ResolutionScaler, ClimbsBackStepByStepWhenTheRateAllows) {
  Stream run;
  run.pictures(5, 30, 1920, 1080, 800'000, 50);
  ASSERT_EQ(run.size, std::make_pair(960, 540));
  // Just enough for three quarters: not enough margin to go there.
  run.pictures(10, 30, 1920, 1080, 2'900'000, 40);
  EXPECT_EQ(run.size, std::make_pair(960, 540)) << "no step up without a margin";
  // 12 Mbit/s: 0.19 bit/pixel at full size.
  double from = run.nowNs / 1e9;
  run.sizes = {run.size};
  run.pictures(10, 30, 1920, 1080, 12'000'000, 30);
  std::vector<std::pair<int, int>> expected{{960, 540}, {1440, 810}, {1920, 1080}};
  EXPECT_EQ(run.sizes, expected) << "one step at a time";
  ASSERT_TRUE(run.changedAt);
  EXPECT_LE(*run.changedAt - from, 5.0) << "back to full size within a few seconds";
}

TEST(ResolutionScaler, ContentNearTheLineDoesNotSwitchSizesAgainAndAgain) {
  // At half size the pictures come out fine, larger they come out coarse:
  // every step up is taken back. The waits before stepping up grow.
  ResolutionScaler scaler;
  int changes = 0;
  std::pair<int, int> last{0, 0};
  for (int64_t now = 0; now < 60 * kNsPerSecond; now += kNsPerSecond / 30) {
    auto size = scaler.next(now, 1280, 720, 400'000, 30, true);
    if (last.first && size != last) ++changes;
    last = size;
    scaler.onQuantiser(size.first == 640 ? 20 : 45);
  }
  EXPECT_LE(changes, 12) << "in a minute";
}

TEST(ResolutionScaler, AfterTheRateGrewFarTheLongerWaitsEnd) {
  // Under a bottleneck steps up were taken back again and again, so the
  // waits before stepping up grew; then the bottleneck goes.
  Stream run;
  for (int i = 0; i < 40; ++i) {
    run.pictures(1, 30, 1280, 720, 400'000, run.size.first == 640 ? 20 : 45);
  }
  ASSERT_EQ(run.scaler.level(), 2);
  double from = run.nowNs / 1e9;
  run.sizes = {run.size};
  run.pictures(10, 30, 1280, 720, 6'000'000, 30);
  ASSERT_EQ(run.size, std::make_pair(1280, 720));
  ASSERT_TRUE(run.changedAt);
  EXPECT_LE(*run.changedAt - from, 5.0) << "two steps of the first wait, not the grown one";
}

TEST(ResolutionScaler, PicturesSkippedToKeepTheRateCountAsWanted) {
  // The encoder overshoots, so the sender lets only 4 of the screen's 30
  // pictures a second go: by those alone 2 Mbit/s would look plenty even at
  // full size, yet the frame rate the screen wants needs half size.
  Stream run;
  int64_t end = 10 * kNsPerSecond;
  for (; run.nowNs < end; run.nowNs += kNsPerSecond / 4) {
    run.size = run.scaler.next(run.nowNs, 1920, 1080, 2'000'000, 30, true, 30);
    run.scaler.onQuantiser(-1);
  }
  EXPECT_EQ(run.size, std::make_pair(960, 540));
}

TEST(ResolutionScaler, AnEncoderThatOvershootsAPlentifulRateGetsSmallerPictures) {
  // 20 Mbit/s would be plenty at full size, but the encoder's pictures are
  // so large that only 3 of the screen's 30 a second fit: smaller pictures,
  // and no step back up while that lasts.
  Stream run;
  int64_t end = 30 * kNsPerSecond;
  for (; run.nowNs < end; run.nowNs += kNsPerSecond / 3) {
    run.size = run.scaler.next(run.nowNs, 1920, 1080, 20'000'000, 30, true, 30);
    if (run.sizes.empty() || run.sizes.back() != run.size) run.sizes.push_back(run.size);
    run.scaler.onQuantiser(-1);
    // About 6 bits a pixel, whatever the size: 1.5 MB at full size.
    run.scaler.onPictureBytes(run.size.first * run.size.second * 6 / 8);
  }
  std::vector<std::pair<int, int>> expected{{1920, 1080}, {1440, 810}, {960, 540}};
  EXPECT_EQ(run.sizes, expected);
}

TEST(ResolutionScaler, AnEncoderKeepingToItsRateStillClimbsBack) {
  // Pictures of the rate's share each (an encoder under rate control): once
  // the rate gives the larger sizes enough bits, they come back.
  Stream run;
  for (int64_t rate : {800'000, 12'000'000}) {
    int64_t end = run.nowNs + 10 * kNsPerSecond;
    for (; run.nowNs < end; run.nowNs += kNsPerSecond / 30) {
      run.size = run.scaler.next(run.nowNs, 1920, 1080, rate, 30, true, 30);
      run.scaler.onQuantiser(rate < 1'000'000 ? 50 : 30);
      run.scaler.onPictureBytes(rate / 8 / 30);
    }
    if (rate < 1'000'000) {
      EXPECT_EQ(run.size, std::make_pair(960, 540));
    }
  }
  EXPECT_EQ(run.size, std::make_pair(1920, 1080));
}

TEST(ResolutionScaler, MaintainResolutionRestoresTheFullSizeAtOnce) {
  Stream run;
  run.pictures(5, 30, 1280, 720, 300'000, 50);
  ASSERT_EQ(run.size, std::make_pair(640, 360));
  run.pictures(1.0 / 30, 30, 1280, 720, 300'000, 50, false);
  EXPECT_EQ(run.size, std::make_pair(1280, 720));
  EXPECT_EQ(run.scaler.level(), 0);
}

}  // namespace
}  // namespace vorn::rtc
