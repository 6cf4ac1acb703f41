// gtest first: Xlib defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "Geometry.h"
#include "KeyNames.h"
#include "ScrollWheel.h"
#include "Text.h"

namespace vorn::input {
namespace {

// Chunks hold at most 20 UTF-16 units, so an astral character counting as two moves whole to the
// next chunk; eleven emoji fill one chunk with ten (20 units) and leave one over.
TEST(Text, ChunksNeverSplitACharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<size_t> sizes;  // Keysyms per chunk.
  };
  // CR LF collapses to one Return, so "a\r\nb" yields three keysyms; the 0x01 and 0x7f controls
  // vanish, leaving two.
  const Case cases[] = {
      {"empty", "", {}},
      {"45 ASCII characters", std::string(45, 'x'), {20, 20, 5}},
      {"exactly one chunk", std::string(20, 'y'), {20}},
      // 19 units, then an emoji needing two would make 21: it starts the next chunk.
      {"pair at the border", std::string(19, 'a') + "😀b", {19, 2}},
      {"only pairs", "😀😀😀😀😀😀😀😀😀😀😀", {10, 1}},
      {"CR LF is one Return", "a\r\nb", {3}},
      {"controls are dropped", std::string("a\x01\x7f") + "b", {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> sizes;
    // Only chunk sizes are compared here; the keysyms inside are checked by KeysymsOfCharacters.
    for (const auto& chunk : Text::chunks(c.text)) sizes.push_back(chunk.size());
    EXPECT_EQ(sizes, c.sizes);
  }
}

// Latin-1 characters keep their own value as keysym (é is 0xe9), others become 0x01000000 plus the
// code point, so ж U+0436 gives 0x01000436; malformed bytes such as a stray 0xa0 or 0xff give
// U+FFFD.
TEST(Text, KeysymsOfCharacters) {
  struct Case {
    std::string text;
    std::vector<KeySym> keysyms;
  };
  const Case cases[] = {
      {"aZ~", {XK_a, XK_Z, XK_asciitilde}},
      {"é\xa0", {0xe9, 0x0100fffd}},  // A lone continuation byte is malformed: U+FFFD.
      {"ж", {0x01000436}},
      {"😀", {0x0101f600}},
      {"\n\t", {XK_Return, XK_Tab}},
      {"\xff", {0x0100fffd}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<KeySym> keysyms;
    // Chunks are concatenated so the expectation does not depend on where chunk borders fall.
    for (const auto& chunk : Text::chunks(c.text)) {
      keysyms.insert(keysyms.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(keysyms, c.keysyms);
  }
}

// One click per 100 units, with the rest carried between calls, so 150 then 50 gives a click each.
// A change of direction drops the carry: 60 leaves 60, -60 discards it and leaves -60, and -50
// reaches -110 for one click on button 4. Counts are capped at 20, and an infinite delta gives
// none.
TEST(ScrollWheel, ClicksAndRemainder) {
  struct Case {
    const char* name;
    std::vector<double> deltas;
    std::vector<int> signedClicks;  // Positive: button 5, negative: button 4.
  };
  const Case cases[] = {
      {"one click", {100}, {1}},
      {"below one click", {99}, {0}},
      {"remainder carried", {150, 50}, {1, 1}},
      {"remainder dropped on reversal", {60, -60, -50}, {0, 0, -1}},
      {"clamped", {5000}, {20}},
      {"clamped negative", {-1e9}, {-20}},
      {"not finite", {std::numeric_limits<double>::infinity()}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh wheel per case, so no carried remainder leaks from one case into the next.
    ScrollWheel wheel(4, 5);
    std::vector<int> clicks;
    for (double delta : c.deltas) {
      auto result = wheel.add(delta);
      // When the count is 0 the button does not matter, since -0 and 0 compare equal.
      clicks.push_back(result.button == 4 ? -result.count : result.count);
    }
    EXPECT_EQ(clicks, c.signedClicks);
  }
}

// Names and single characters map to keysyms, but uppercase "A", "!", the empty string and unknown
// multi-letter names have none.
TEST(KeyNames, NamesAndModifiers) {
  EXPECT_EQ(KeyNames::keysymFor("Enter"), XK_Return);
  EXPECT_EQ(KeyNames::keysymFor("Meta"), XK_Super_L);
  EXPECT_EQ(KeyNames::keysymFor("/"), XK_slash);
  EXPECT_EQ(KeyNames::keysymFor("'"), XK_apostrophe);
  EXPECT_EQ(KeyNames::keysymFor("A"), std::nullopt);
  EXPECT_EQ(KeyNames::keysymFor("!"), std::nullopt);
  EXPECT_EQ(KeyNames::keysymFor(""), std::nullopt);
  EXPECT_EQ(KeyNames::keysymFor("ab"), std::nullopt);

  // Non-strings and unrecognised names such as "Alt" are skipped, the repeated shift counts once,
  // and cmd becomes super; the result comes out as control, shift, super whatever the input order.
  Json m = {"cmd", "shift", 3, "ctrl", "shift", "Alt"};
  EXPECT_EQ(KeyNames::modifiersFrom(&m),
            (std::vector<Modifier>{Modifier::control, Modifier::shift, Modifier::super}));
  // Anything but an array, including a null pointer, yields no modifiers.
  Json notList = "ctrl";
  EXPECT_TRUE(KeyNames::modifiersFrom(&notList).empty());
  EXPECT_TRUE(KeyNames::modifiersFrom(nullptr).empty());
}

TEST(Geometry, FractionsToPixels) {
  struct Case {
    const char* name;
    Json message;
    std::optional<Pixel> pixel;
  };
  // Origin (100, 50), 1440 by 901: fraction 1 lands on the last pixel, 100+1440-1 = 1539 and
  // 50+901-1 = 950; fractions out of range clamp to the edges, and 0.5 lands on (820, 500).
  const PixelRect display{100, 50, 1440, 901};
  const Case cases[] = {
      {"origin", {{"x", 0}, {"y", 0}}, Pixel{100, 50}},
      {"last pixel", {{"x", 1}, {"y", 1}}, Pixel{1539, 950}},
      {"clamped", {{"x", 1.7}, {"y", -3}}, Pixel{1539, 50}},
      {"middle", {{"x", 0.5}, {"y", 0.5}}, Pixel{820, 500}},
      {"missing y", {{"x", 0.5}}, std::nullopt},
      {"string x", {{"x", "0.5"}, {"y", 0.5}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Geometry::pointIn(c.message, display), c.pixel);
  }
}

// Numeric ids are truncated and wrap modulo 2^32: 4294967296+7 gives 7, -1 gives 4294967295 and
// 12.9 gives 12; 1e300, a string id or a missing id give 0.
TEST(Geometry, DisplayIds) {
  struct Case {
    Json message;
    uint32_t id;
  };
  const Case cases[] = {
      {{{"id", 69}}, 69u},
      {{{"id", 4294967295.0}}, 4294967295u},
      {{{"id", 4294967296.0 + 7}}, 7u},
      {{{"id", -1}}, 4294967295u},
      {{{"id", 12.9}}, 12u},
      {{{"id", 1e300}}, 0u},
      {{{"id", "69"}}, 0u},
      {{{"other", 69}}, 0u},
  };
  for (const auto& c : cases) {
    // The message's JSON text names the failing case.
    SCOPED_TRACE(c.message.dump());
    EXPECT_EQ(Geometry::displayIdFrom(c.message), c.id);
  }
}

}  // namespace
}  // namespace vorn::input
