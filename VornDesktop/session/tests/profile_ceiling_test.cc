/*
 * Tests reading a kbps/fps ceiling from a string and applying it to the video presets.
 * readProfileCeiling is checked case by case, both for the ceiling it returns and for how many
 * lines it writes to standard error. underCeiling is checked to lower only the bitrate, frame-rate
 * and estimator-hint fields of each preset and to leave the rest alone. effectiveTarget then shows
 * that the lowered profile reaches the encoder target.
 */
#include "ProfileCeiling.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn {
namespace {

// The cases accept only two plain decimal integers joined by one slash, each at least 1, with kbps
// at most 10,000,000 and fps at most 240. Refused values include signs, spaces, decimals,
// suffixes, a third field and numbers too large for any integer.
TEST(ProfileCeiling, ReadsKbpsSlashFpsAndIgnoresTheRest) {
  struct Case {
    const char* value;  // null: the variable is not set
    std::optional<ProfileCeiling> expected;
    // Expected line count on standard error: zero when the variable is unset, and one for every
    // set value, whether it is accepted or refused.
    int stderrLines;
  } cases[] = {
      {nullptr, std::nullopt, 0},
      {"6000/30", ProfileCeiling{6000, 30}, 1},
      {"1/1", ProfileCeiling{1, 1}, 1},
      {"10000000/240", ProfileCeiling{10'000'000, 240}, 1},
      {"", std::nullopt, 1},
      {"6000", std::nullopt, 1},
      {"6000/", std::nullopt, 1},
      {"/30", std::nullopt, 1},
      {"0/30", std::nullopt, 1},
      {"6000/0", std::nullopt, 1},
      {"-6000/30", std::nullopt, 1},
      {"+6000/30", std::nullopt, 1},
      {" 6000/30", std::nullopt, 1},
      {"6000/30 ", std::nullopt, 1},
      {"6000/30/30", std::nullopt, 1},
      {"6000.5/30", std::nullopt, 1},
      {"6M/30", std::nullopt, 1},
      {"10000001/30", std::nullopt, 1},
      {"6000/241", std::nullopt, 1},
      {"99999999999999999999999/30", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    // Capture is wrapped around the single call, so the newline count covers only this case's
    // output.
    testing::internal::CaptureStderr();
    auto read = readProfileCeiling(c.value);
    std::string said = testing::internal::GetCapturedStderr();
    std::string shown = c.value ? c.value : "(not set)";
    EXPECT_EQ(read, c.expected) << shown;
    // Counting newlines counts lines written, so a refused value must be reported once and not
    // repeatedly.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.stderrLines) << shown << ": " << said;
    if (c.value) {
      // Any report about a set value must name the variable, so a log reader can tell where the
      // ceiling came from.
      EXPECT_NE(said.find(kProfileCeilingVariable), std::string::npos) << said;
    }
  }
}

TEST(ProfileCeiling, LowersEveryPresetsCeilingsAndRaisesNothing) {
  // 6000 kbps is compared as 6,000,000 against maxBitrate and relayBitrate, which hold bits per
  // second.
  const ProfileCeiling ceiling{6000, 30};
  for (Quality quality : {Quality::automatic, Quality::saver, Quality::hd}) {
    VideoProfile chosen = profile(quality);
    VideoProfile held = underCeiling(chosen, ceiling);
    // std::min means a preset already under the ceiling keeps its own value, so nothing is raised.
    EXPECT_EQ(held.maxBitrate, std::min<std::int64_t>(chosen.maxBitrate, 6'000'000));
    EXPECT_EQ(held.relayBitrate, std::min<std::int64_t>(chosen.relayBitrate, 6'000'000));
    EXPECT_EQ(held.maxFramerate, std::min<std::int64_t>(chosen.maxFramerate, 30));
    // At 6000 kbps the start and minimum hints stay as they are for all three presets; the 800
    // kbps case below shows they are lowered only when the ceiling falls beneath them.
    EXPECT_EQ(held.startBitrateKbps, chosen.startBitrateKbps);
    EXPECT_EQ(held.minBitrateKbps, chosen.minBitrateKbps);
    // What the ceiling does not speak of stays the preset's.
    EXPECT_EQ(held.maxWidth, chosen.maxWidth);
    EXPECT_EQ(held.degradation, chosen.degradation);
    EXPECT_EQ(held.sharpWhenStill, chosen.sharpWhenStill);
    EXPECT_EQ(held.fitViewport, chosen.fitViewport);
  }
  // The encoder and the capture follow: "auto" on a fast direct link.
  EXPECT_EQ(effectiveTarget(underCeiling(profile(Quality::automatic), ceiling), LinkInfo{}),
            (EncoderTarget{6'000'000, 30, 1920}));
  // A ceiling under the estimator's hints brings them down with it.
  VideoProfile low = underCeiling(profile(Quality::automatic), {800, 10});
  // With {800, 10}, both hints become 800, maxBitrate becomes 800,000 and the frame rate becomes
  // 10, so no hint is left above the cap. Just above, the 6000/30 automatic preset on a default
  // LinkInfo yields an encoder target of 6,000,000 bps, 30 fps and 1920 wide.
  EXPECT_EQ(low.startBitrateKbps, 800);
  EXPECT_EQ(low.minBitrateKbps, 800);
  EXPECT_EQ(low.maxBitrate, 800'000);
  EXPECT_EQ(low.maxFramerate, 10);
}

}  // namespace
}  // namespace vorn
