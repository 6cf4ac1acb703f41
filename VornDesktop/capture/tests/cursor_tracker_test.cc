/*
 * Drives CursorTracker with a fake CursorSource. Between explicit sample calls the test changes
 * the source's displays, pointer position and shape, and it records each report the tracker makes.
 * The tests check normalised position, visibility and clamping, when an image is attached and
 * under which id, the smallest move that is reported, and reuse of a cached image. A last test
 * checks that PointerPng fits shapes into 128 pixels.
 */
#include "capture/CursorTracker.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <spng.h>

#include "capture/PointerPng.h"

namespace vorn {
namespace {

// A pointer that goes where the test says, on displays the test defines.
class FakeSource : public CursorSource {
 public:
  struct World {
    // Display 1 is 1000 x 500 at the origin and display 2 is 2000 x 1000 starting at x = 1000; the
    // expected fractions below come from these sizes.
    std::map<uint32_t, Rect> displays{{1, Rect{0, 0, 1000, 500}}, {2, Rect{1000, 0, 2000, 1000}}};
    Location at{100, 100};
    std::optional<PointerImage> shape;
  };
  explicit FakeSource(std::shared_ptr<World> world) : world_(std::move(world)) {}
  Rect bounds(uint32_t id) override {
    auto found = world_->displays.find(id);
    // An unknown id gives an empty Rect, which the missing-display test relies on.
    return found == world_->displays.end() ? Rect{} : found->second;
  }
  std::optional<Location> location() override { return world_->at; }
  std::optional<PointerImage> shape() override { return world_->shape; }

 private:
  std::shared_ptr<World> world_;
};

PointerImage shapeOf(int width, int height, uint32_t pixel, int hotX = 0, int hotY = 0) {
  PointerImage image;
  image.width = width;
  image.height = height;
  image.hotX = hotX;
  image.hotY = hotY;
  // Widening to size_t before multiplying keeps width × height from overflowing int.
  image.pixels.assign(static_cast<size_t>(width) * height, pixel);
  return image;
}

struct Report {
  CursorState state;
  std::optional<CursorImage> image;
};

class CursorTrackerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from a 16 x 16 opaque black shape with hot spot (1, 2).
    world_->shape = shapeOf(16, 16, 0xff000000, 1, 2);
    tracker_ = CursorTracker::create(
        1,
        [this](const CursorState& s, const std::optional<CursorImage>& i) {
          reports_.push_back({s, i});
        },
        std::make_unique<FakeSource>(world_));
  }
  // Two samples, so the shape is examined once whatever the tick.
  void twoSamples() {
    tracker_->sample();
    tracker_->sample();
  }
  std::shared_ptr<FakeSource::World> world_ = std::make_shared<FakeSource::World>();
  std::shared_ptr<CursorTracker> tracker_;
  std::vector<Report> reports_;
};

TEST_F(CursorTrackerTest, FirstSampleReportsTheShapeThenAStillPointerReportsNothing) {
  tracker_->sample();
  ASSERT_EQ(reports_.size(), 1u);
  const auto& first = reports_[0];
  ASSERT_TRUE(first.image);
  // (100, 100) on the 1000 x 500 display gives (0.1, 0.2).
  EXPECT_EQ(first.state, (CursorState{0.1, 0.2, true, first.image->id}));
  EXPECT_TRUE(first.image->id.ends_with("-1000x500")) << first.image->id;
  // Everything before the dash is lowercase letters and digits, so the first character outside
  // that set is the dash.
  EXPECT_EQ(first.image->id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"),
            first.image->id.find('-'));
  // The image size is a fraction of the display (16/1000 wide, 16/500 high), and the hot spot is a
  // fraction of the image.
  EXPECT_DOUBLE_EQ(first.image->w, 16.0 / 1000);
  EXPECT_DOUBLE_EQ(first.image->h, 16.0 / 500);
  EXPECT_DOUBLE_EQ(first.image->hx, 1.0 / 16);
  EXPECT_DOUBLE_EQ(first.image->hy, 2.0 / 16);
  const auto message = first.image->message();
  EXPECT_EQ(message.size(), 7u);
  EXPECT_EQ(message["t"], "cursor-image");
  EXPECT_EQ(message["id"], first.image->id);
  // Four more samples with nothing changed add no report.
  for (int i = 0; i < 4; ++i) tracker_->sample();
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(CursorTrackerTest, SmallMovesAreNoChangeLargerOnesReportWithoutImage) {
  tracker_->sample();
  struct Move {
    double x;
    bool reported;
  };
  // 0.0005 of 1000 px is 0.5 px (exactly 0.5 px is at the mercy of rounding).
  for (const Move& move : {Move{100.4, false}, Move{99.6, false}, Move{100.6, true}}) {
    const size_t before = reports_.size();
    world_->at.x = move.x;
    twoSamples();
    EXPECT_EQ(reports_.size() - before, move.reported ? 1u : 0u) << move.x;
    if (move.reported) {
      EXPECT_FALSE(reports_.back().image);
      // 100.6 / 1000 = 0.1006. The earlier moves went 100.4 and then 99.6; from each other these
      // are 0.8 px apart, yet neither was reported, so each move is measured against 100, the last
      // reported x.
      EXPECT_NEAR(reports_.back().state.x, 0.1006, 1e-9);
    }
  }
}

TEST_F(CursorTrackerTest, SwitchingBackToAKnownShapeReportsItsCachedImage) {
  tracker_->sample();
  const std::string arrow = reports_[0].image->id;
  world_->shape = shapeOf(24, 24, 0xffffffff);
  twoSamples();
  ASSERT_TRUE(reports_.back().image);
  const std::string other = reports_.back().image->id;
  EXPECT_NE(other, arrow);
  EXPECT_EQ(reports_.back().state.id, other);
  // The same size, pixels and hot spot as the first shape.
  world_->shape = shapeOf(16, 16, 0xff000000, 1, 2);
  twoSamples();
  ASSERT_TRUE(reports_.back().image);
  EXPECT_EQ(reports_.back().image->id, arrow);
  EXPECT_EQ(reports_.back().image->png, reports_[0].image->png);
}

TEST_F(CursorTrackerTest, LeavingTheDisplayReportsInvisibleAndClamped) {
  tracker_->sample();
  struct Place {
    double x, y, wantX, wantY;
  };
  for (const Place& p :
       {Place{1500, 100, 1, 0.2}, Place{-20, -30, 0, 0}, Place{500, 800, 0.5, 1}}) {
    world_->at = {p.x, p.y};
    twoSamples();
    EXPECT_EQ(reports_.back().state, (CursorState{p.wantX, p.wantY, false, reports_[0].image->id}));
  }
}

TEST_F(CursorTrackerTest, UnreadableShapeOrMissingDisplayReportsNothingNew) {
  world_->shape.reset();
  twoSamples();
  EXPECT_TRUE(reports_.empty());  // No shape known yet: nothing to say.
  world_->shape = shapeOf(16, 16, 0xff000000);
  tracker_->sample();
  ASSERT_EQ(reports_.size(), 1u);
  world_->shape.reset();
  world_->at.x = 300;
  twoSamples();
  ASSERT_EQ(reports_.size(), 2u);  // The position, with the shape known before.
  EXPECT_FALSE(reports_.back().image);
  EXPECT_EQ(reports_.back().state.id, reports_[0].image->id);
  // With no displays, bounds returns an empty Rect and a move adds no report.
  world_->displays.clear();
  world_->at.x = 600;
  twoSamples();
  EXPECT_EQ(reports_.size(), 2u);
}

TEST_F(CursorTrackerTest, SetDisplayReportsTheImageAgainWithTheNewSize) {
  tracker_->sample();
  tracker_->setDisplay(2);
  // setDisplay posts itself to the main queue; run it.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_EQ(reports_.size(), 2u);
  ASSERT_TRUE(reports_.back().image);
  const std::string& id = reports_.back().image->id;
  EXPECT_EQ(id.substr(id.find('-')), "-2000x1000");
  EXPECT_EQ(reports_.back().state.visible, false);  // (100, 100) lies left of display 2.
}

// Reads only the PNG header to get the encoded width and height.
std::pair<uint32_t, uint32_t> pngSize(const std::vector<uint8_t>& png) {
  spng_ctx* context = spng_ctx_new(0);
  spng_set_png_buffer(context, png.data(), png.size());
  spng_ihdr header{};
  spng_get_ihdr(context, &header);
  spng_ctx_free(context);
  return {header.width, header.height};
}

TEST(PointerPng, FitsInto128PixelsKeepingSmallerOnesAsTheyAre) {
  struct Case {
    int width, height;
    uint32_t wantWidth, wantHeight;
  };
  // The larger side goes to 128 and the ratio is kept: 300 x 100 becomes 128 x 42 (100 × 128/300 ≈
  // 42.7, rounded down), and 1000 x 2 would give a height of 0.256, kept at 1.
  for (const Case& c : {Case{256, 256, 128, 128}, Case{64, 32, 64, 32}, Case{300, 100, 128, 42},
                        Case{1000, 2, 128, 1}}) {
    auto png = PointerPng::encode(shapeOf(c.width, c.height, 0x80402010));
    ASSERT_TRUE(png);
    EXPECT_EQ(pngSize(*png), std::make_pair(c.wantWidth, c.wantHeight)) << c.width;
  }
}

}  // namespace
}  // namespace vorn
