/*
 * Checks the cursor helpers: when a cursor sample counts as changed, how a global point maps into
 * fractions of a display rectangle, and FNV-1a hashing with a chosen seed. Each table test runs
 * every row through the function under test and prints the row's name on failure, so a new edge
 * case is just one more row.
 */
#include "vorn/core/Cursor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vorn {
namespace {

// With no earlier sample every state differs, even a default-built one, so a first sample always
// counts as a change.
TEST(CursorState, DiffersWithoutPreviousSample) {
  EXPECT_TRUE((CursorState{0.5, 0.5, true, "a"}).differs(std::nullopt));
  EXPECT_TRUE(CursorState{}.differs(std::nullopt));
}

// Position moves of up to 0.0005 on either axis, in either direction, count as no change, while
// 0.0006 does. Any change of visibility or image id differs, including an id becoming empty.
TEST(CursorState, DiffersTable) {
  struct Case {
    const char* name;
    CursorState previous;
    CursorState current;
    bool differs;
  } cases[] = {
      {"same", {0.3, 0.4, true, "a"}, {0.3, 0.4, true, "a"}, false},
      {"x by exactly 0.0005", {0, 0, true, "a"}, {0.0005, 0, true, "a"}, false},
      {"x back by exactly 0.0005", {0.0005, 0, true, "a"}, {0, 0, true, "a"}, false},
      {"x by 0.0006", {0, 0, true, "a"}, {0.0006, 0, true, "a"}, true},
      {"y by exactly 0.0005", {0, 0, true, "a"}, {0, 0.0005, true, "a"}, false},
      {"y by 0.0006", {0, 0, true, "a"}, {0, 0.0006, true, "a"}, true},
      {"visibility", {0.3, 0.4, true, "a"}, {0.3, 0.4, false, "a"}, true},
      {"image id", {0.3, 0.4, true, "a"}, {0.3, 0.4, true, "b"}, true},
      {"image id to empty", {0.3, 0.4, true, "a"}, {0.3, 0.4, true, ""}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.current.differs(c.previous), c.differs) << c.name;
    // The previous sample passed plain and passed wrapped in an optional must give the same
    // answer.
    EXPECT_EQ(c.current.differs(std::optional<CursorState>(c.previous)), c.differs) << c.name;
  }
}

TEST(CursorState, EqualityCoversAllFields) {
  CursorState base{0.1, 0.2, true, "id"};
  EXPECT_EQ(base, (CursorState{0.1, 0.2, true, "id"}));
  EXPECT_NE(base, (CursorState{0.2, 0.2, true, "id"}));
  EXPECT_NE(base, (CursorState{0.1, 0.3, true, "id"}));
  EXPECT_NE(base, (CursorState{0.1, 0.2, false, "id"}));
  EXPECT_NE(base, (CursorState{0.1, 0.2, true, "other"}));
}

// Rect fields here are x, y, width, height. A point maps to ((gx - x) / width, (gy - y) / height)
// and is inside only on a half-open range, so the right and bottom edges give 1 but are outside.
// Outside points are clamped into [0, 1], and a zero, negative or NaN size, or a NaN point, gives
// (0, 0, outside).
TEST(CursorPosition, MapsGlobalPointsIntoDisplayFractions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Rect display{100, 50, 200, 100};
  struct Case {
    const char* name;
    double gx, gy;
    Rect display;
    CursorPosition expected;
  } cases[] = {
      {"top-left corner", 100, 50, display, {0, 0, true}},
      {"centre", 200, 100, display, {0.5, 0.5, true}},
      {"exactly on the right edge", 300, 100, display, {1, 0.5, false}},
      {"exactly on the bottom edge", 200, 150, display, {0.5, 1, false}},
      {"left of and above", 0, 0, display, {0, 0, false}},
      {"below, within width", 150, 400, display, {0.25, 1, false}},
      {"right of, within height", 900, 75, display, {1, 0.25, false}},
      {"zero width", 100, 50, Rect{100, 50, 0, 100}, {0, 0, false}},
      {"zero height", 100, 50, Rect{100, 50, 200, 0}, {0, 0, false}},
      {"negative width", 100, 50, Rect{100, 50, -200, 100}, {0, 0, false}},
      {"width not a number", 100, 50, Rect{100, 50, nan, 100}, {0, 0, false}},
      {"height not a number", 100, 50, Rect{100, 50, 200, nan}, {0, 0, false}},
      {"point not a number", nan, nan, display, {0, 0, false}},
      {"display left of main",
       -1500,
       10,
       Rect{-1920, 0, 1920, 1080},
       {420.0 / 1920, 10.0 / 1080, true}},
  };
  // Negative origins work the same way: -1500 on a display starting at -1920 gives (-1500 + 1920)
  // / 1920 = 420 / 1920 across and 10 / 1080 down, inside.
  for (const auto& c : cases) {
    auto got = cursorPosition(c.gx, c.gy, c.display);
    EXPECT_DOUBLE_EQ(got.x, c.expected.x) << c.name;
    EXPECT_DOUBLE_EQ(got.y, c.expected.y) << c.name;
    EXPECT_EQ(got.inside, c.expected.inside) << c.name;
  }
}

// From seed zero the first xor leaves the byte itself, so the single byte 0x61 hashes to 0x61
// times the FNV prime. An empty input returns the seed unchanged.
TEST(Fnv1a, KnownValues) {
  const std::vector<std::uint8_t> a = {0x61};
  const std::vector<std::uint8_t> foobar = {'f', 'o', 'o', 'b', 'a', 'r'};
  struct Case {
    const char* name;
    std::span<const std::uint8_t> bytes;
    std::uint64_t seed;
    std::uint64_t expected;
  } cases[] = {
      {"empty keeps seed", {}, 5, 5},
      {"single byte from offset basis", a, fnv1aOffsetBasis, 0xaf63dc4c8601ec8cULL},
      {"string from offset basis", foobar, fnv1aOffsetBasis, 0x85944171f73967e8ULL},
      {"seed zero, one byte", a, 0, 0x61ULL * 0x100000001b3ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fnv1a(c.bytes, c.seed), c.expected) << c.name;
  }
}

// A null base returns the seed whatever length comes with it.
TEST(Fnv1a, NullBaseReturnsSeed) {
  EXPECT_EQ(fnv1a(nullptr, 16, 42), 42u);
  EXPECT_EQ(fnv1a(std::span<const std::uint8_t>{}, 7), 7u);
}

// The seed carries the whole state, so hashing the first three bytes and using that result as the
// seed for the other four equals hashing all seven at once.
TEST(Fnv1a, ChainsAcrossSplitInput) {
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7};
  auto whole = fnv1a(bytes, fnv1aOffsetBasis);
  auto split =
      fnv1a(std::span(bytes).subspan(3), fnv1a(std::span(bytes).first(3), fnv1aOffsetBasis));
  EXPECT_EQ(whole, split);
}

}  // namespace
}  // namespace vorn
