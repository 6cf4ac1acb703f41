// A ceiling below the chosen preset's bitrate and frame rate, for benchmarks
// that compare the agent with other encoders at their settings: from
// VORN_VIDEO_CEILING=KBPS/FPS (e.g. "6000/30"), read once per process.
#pragma once

#include <vorn/core/Quality.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn {

struct ProfileCeiling {
  std::int64_t kbps = 0;  // kilobits per second
  std::int64_t fps = 0;   // frames per second

  bool operator==(const ProfileCeiling&) const = default;
};

inline constexpr const char* kProfileCeilingVariable = "VORN_VIDEO_CEILING";

// "KBPS/FPS", both whole positive numbers (at most 10000000 and 240), nothing
// else around them; anything else gives nothing.
std::optional<ProfileCeiling> profileCeilingFrom(std::string_view raw);

// The profile with its bitrates (ceiling, relay ceiling, estimator hints) and
// frame rate no higher than the ceiling's; nothing is raised.
VideoProfile underCeiling(VideoProfile profile, const ProfileCeiling& ceiling);

// The variable's value (null when it is not set): a well-formed one gives its
// ceiling and says so on standard error; a malformed one is ignored with one
// line there.
std::optional<ProfileCeiling> readProfileCeiling(const char* value);

// The process's ceiling, read from the environment on first use.
const std::optional<ProfileCeiling>& processProfileCeiling();

// profile(quality) under the process's ceiling, when there is one.
VideoProfile ceiledProfile(Quality quality);

}  // namespace vorn
