/*
 * Checks the quality presets and the link policy that turns a preset into an encoder target.
 * Quality names are read two ways: a lenient one that falls back to automatic and a strict one
 * that accepts only the three raw values. The policy tables pin the relay and round-trip
 * thresholds, the hysteresis on the measured round trip, capture size rounding, and the refit and
 * motion tests.
 */
#include "vorn/core/Quality.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace vorn {
namespace {

using std::nullopt;
using Rtt = std::optional<std::int64_t>;

// Matching is exact and case-sensitive with no trimming: "HD", " hd", empty and absent all give
// automatic.
TEST(Quality, LenientReadingFallsBackToAuto) {
  struct Case {
    std::optional<std::string_view> raw;
    Quality expected;
  } cases[] = {
      {"saver", Quality::saver},   {"hd", Quality::hd},           {"auto", Quality::automatic},
      {"HD", Quality::automatic},  {"Saver", Quality::automatic}, {"", Quality::automatic},
      {" hd", Quality::automatic}, {nullopt, Quality::automatic},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qualityFrom(c.raw), c.expected) << (c.raw ? std::string(*c.raw) : "<absent>");
  }
  // As read from a command: an owned optional string converts.
  EXPECT_EQ(qualityFrom(std::optional<std::string>("hd")), Quality::hd);
  EXPECT_EQ(qualityFrom(std::optional<std::string>()), Quality::automatic);
}

// The raw text of the automatic preset is "auto", not "automatic"; the loop checks that rawValue
// and qualityFromRawValue round-trip for all three presets.
TEST(Quality, StrictReadingAcceptsOnlyRawValues) {
  struct Case {
    std::string_view raw;
    std::optional<Quality> expected;
  } cases[] = {
      {"auto", Quality::automatic},
      {"saver", Quality::saver},
      {"hd", Quality::hd},
      {"HD", nullopt},
      {"", nullopt},
      {"automatic", nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qualityFromRawValue(c.raw), c.expected) << c.raw;
  }
  for (auto q : {Quality::automatic, Quality::saver, Quality::hd}) {
    EXPECT_EQ(qualityFromRawValue(rawValue(q)), q);
  }
}

// The first three fields match the SDP hints: maximum bitrate in bit/s, then minimum and start in
// kbit/s (automatic: 20,000,000, 1000, 3000). The sixth and seventh are the width and frame rate,
// and the eighth is the bitrate ceiling on a relay, as the LinkPolicy cases show.
TEST(Quality, PresetProfiles) {
  EXPECT_EQ(profile(Quality::automatic),
            (VideoProfile{20000000, 1000, 3000, true, Degradation::maintainFramerate, 1920, 60,
                          2000000, true}));
  EXPECT_EQ(profile(Quality::saver),
            (VideoProfile{2000000, 500, 1500, true, Degradation::maintainFramerate, 1280, 30,
                          1500000, true}));
  EXPECT_EQ(profile(Quality::hd),
            (VideoProfile{20000000, 1000, 4000, false, Degradation::maintainResolution, 2560, 60,
                          4000000, false}));
}

// Inserting hd twice collapses to one entry, so three inserts leave two.
TEST(Quality, UsableAsHashKeys) {
  std::unordered_set<Quality> qualities = {Quality::automatic, Quality::hd, Quality::hd};
  std::unordered_set<Degradation> degradations = {Degradation::maintainFramerate};
  EXPECT_EQ(qualities.size(), 2u);
  EXPECT_TRUE(degradations.contains(Degradation::maintainFramerate));
}

// On a relay the bitrate is capped at the profile's relay figure and the frame rate drops to 30. A
// round trip above 120 also drops to 30, while exactly 120 keeps 60. A positive viewport narrows
// the width for profiles that allow it, never below 960 and rounded down to even: 801 gives 960,
// 1367 gives 1366, and 4000 stays at 1920. Zero or negative viewports are ignored, and hd keeps
// 2560.
TEST(LinkPolicy, EffectiveTarget) {
  struct Case {
    const char* name;
    Quality quality;
    LinkInfo link;
    EncoderTarget expected;
  } cases[] = {
      {"auto direct fast viewport", Quality::automatic, {false, 40, 1366}, {20000000, 60, 1366}},
      {"auto fresh session", Quality::automatic, {}, {20000000, 60, 1920}},
      {"auto relay", Quality::automatic, {true, nullopt, nullopt}, {2000000, 30, 1920}},
      {"auto relay narrow viewport", Quality::automatic, {true, nullopt, 801}, {2000000, 30, 960}},
      {"auto relay odd viewport", Quality::automatic, {true, nullopt, 1367}, {2000000, 30, 1366}},
      {"auto relay wide viewport", Quality::automatic, {true, nullopt, 4000}, {2000000, 30, 1920}},
      {"auto viewport zero ignored", Quality::automatic, {false, nullopt, 0}, {20000000, 60, 1920}},
      {"auto viewport negative ignored",
       Quality::automatic,
       {false, nullopt, -5},
       {20000000, 60, 1920}},
      {"auto viewport one", Quality::automatic, {false, nullopt, 1}, {20000000, 60, 960}},
      {"hd relay does not fit viewport", Quality::hd, {true, nullopt, 1000}, {4000000, 30, 2560}},
      {"saver slow", Quality::saver, {false, 150, nullopt}, {2000000, 30, 1280}},
      {"saver relay", Quality::saver, {true, nullopt, nullopt}, {1500000, 30, 1280}},
      {"auto rtt exactly 120", Quality::automatic, {false, 120, nullopt}, {20000000, 60, 1920}},
      {"auto rtt 121", Quality::automatic, {false, 121, nullopt}, {20000000, 30, 1920}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effectiveTarget(profile(c.quality), c.link), c.expected) << c.name;
  }
}

// A profile width under the fit minimum is not raised to 960, and a profile maximum below the
// relay ceiling is kept as the smaller of the two.
TEST(LinkPolicy, ProfileWidthWinsBelowFitMinimum) {
  VideoProfile narrow = profile(Quality::automatic);
  narrow.maxWidth = 800;
  EXPECT_EQ(effectiveTarget(narrow, {false, nullopt, 1200}).maxWidth, 800);
  VideoProfile cheapRelay = profile(Quality::automatic);
  cheapRelay.maxBitrate = 1000000;  // below the relay ceiling: the smaller wins
  EXPECT_EQ(effectiveTarget(cheapRelay, {true, nullopt, nullopt}).maxBitrate, 1000000);
}

// The width is capped at maxWidth and the height scaled by the same ratio, then both are rounded
// down to even with a floor of 2. For example, 3024x1964 at 1366 gives 1964 × 1366 / 3024 ≈ 887.2,
// so 886, and 3x1 gives 2x2. A non-positive side, or a cap below 2, gives 0x0.
TEST(LinkPolicy, CaptureSize) {
  struct Case {
    std::int64_t width, height, maxWidth;
    Size expected;
  } cases[] = {
      {2880, 1800, 1920, {1920, 1200}},
      {3024, 1964, 1366, {1366, 886}},
      {1366, 768, 1920, {1366, 768}},
      {1921, 1081, 1920, {1920, 1080}},
      {3, 1, 1920, {2, 2}},
      {0, 1080, 1920, {0, 0}},
      {1920, 0, 1920, {0, 0}},
      {-1920, 1080, 1920, {0, 0}},
      {1920, 1080, 1, {0, 0}},
      {1920, 1080, 0, {0, 0}},
      {1920, 1080, 1921, {1920, 1080}},
      {1080, 1920, 1280, {1080, 1920}},
      {4000, 1, 1920, {1920, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(captureSize(c.width, c.height, c.maxWidth), c.expected)
        << c.width << "x" << c.height << " max " << c.maxWidth;
  }
}

// A stored round trip follows a measurement only when it crosses to the other side. From 120 or
// below it must exceed 120: 121 is taken, but 110 and 120 are not. From above 120 it must fall
// below 100: 99 is taken, 100 and 105 are not. Within one side the old value stays, so 130 then
// 200 keeps 130. An absent measurement keeps the previous value.
TEST(LinkPolicy, NextRttHysteresis) {
  struct Case {
    Rtt previous, measured, expected;
  } cases[] = {
      {nullopt, 80, 80},
      {80, 110, 80},
      {80, 130, 130},
      {130, 105, 130},
      {130, 90, 90},
      {130, nullopt, 130},
      {nullopt, nullopt, nullopt},
      {120, 121, 121},
      {121, 100, 121},
      {121, 99, 99},
      {80, 120, 80},
      {130, 200, 130},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nextRtt(c.previous, c.measured), c.expected)
        << c.previous.value_or(-1) << " then " << c.measured.value_or(-1);
  }
}

// Only a change of relay use, or of slowness (a round trip above 120), counts. An absent round
// trip counts as fast, so slow to absent is a change while absent to 90 is not. The viewport is
// ignored.
TEST(LinkPolicy, LinkChanged) {
  struct Case {
    const char* name;
    LinkInfo old;
    bool relay;
    Rtt rtt;
    bool changed;
  } cases[] = {
      {"becomes slow", {false, 80, nullopt}, false, 130, true},
      {"absent to fast", {false, nullopt, nullopt}, false, 90, false},
      {"absent to slow", {false, nullopt, nullopt}, false, 121, true},
      {"slow to absent", {false, 130, nullopt}, false, nullopt, true},
      {"fast to fast", {false, 40, nullopt}, false, 110, false},
      {"slow to slow", {false, 130, nullopt}, false, 300, false},
      {"relay appears", {false, 40, nullopt}, true, 40, true},
      {"relay goes", {true, 40, nullopt}, false, 40, true},
      {"viewport is not a link change", {false, 40, 1000}, false, 40, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linkChanged(c.old, c.relay, c.rtt), c.changed) << c.name;
  }
}

// A refit is worth it only for more than 15 % change from the applied width: from 1000, 1151 and
// 849 are, but 1150 and 850 are not. An absent, zero or negative applied width always asks for
// one.
TEST(LinkPolicy, ViewportWorthRefit) {
  struct Case {
    Rtt applied;
    std::int64_t wanted;
    bool worth;
  } cases[] = {
      {1000, 1150, false}, {1000, 1151, true},    {1000, 850, false}, {1000, 849, true},
      {1000, 1000, false}, {nullopt, 1000, true}, {0, 1000, true},    {-4, 1000, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewportWorthRefit(c.applied, c.wanted), c.worth)
        << c.applied.value_or(-1) << " -> " << c.wanted;
  }
}

// Moving means at least two frames per second: 1 frame in 0.5 s is moving, 3 in 2 s is not. Zero
// or negative seconds or frames never are.
TEST(LinkPolicy, IsMoving) {
  struct Case {
    std::int64_t frames;
    double seconds;
    bool moving;
  } cases[] = {
      {2, 1.0, true}, {1, 1.0, false}, {10, 0, false},  {10, -1, false},
      {1, 0.5, true}, {0, 1.0, false}, {3, 2.0, false}, {-4, 1.0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isMoving(c.frames, c.seconds), c.moving) << c.frames << " in " << c.seconds;
  }
}

}  // namespace
}  // namespace vorn
