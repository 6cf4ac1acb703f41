/*
 * Parses the KBPS/FPS ceiling and clamps a quality preset's bitrates and frame rate to it.
 * readProfileCeiling parses and logs, processProfileCeiling caches that result in a function-local
 * static, and ceiledProfile applies the cached ceiling to profile(quality).
 */
#include "ProfileCeiling.h"

#include "Wire.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

namespace vorn {
namespace {

std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t most) {
  // A leading digit is required, so a minus sign, a space or empty text is refused before parsing.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "60x" parses 60 but leaves "x", so it is refused; a value too
  // large for int64 comes back as an error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > most) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ProfileCeiling> profileCeilingFrom(std::string_view raw) {
  auto slash = raw.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // For "6000/30" the text before the first slash gives 6000 and the rest gives 30; a second slash
  // lands in the fps part and makes it fail.
  auto kbps = wholeNumber(raw.substr(0, slash), 10'000'000);
  auto fps = wholeNumber(raw.substr(slash + 1), 240);
  if (!kbps || !fps) return std::nullopt;
  return ProfileCeiling{*kbps, *fps};
}

VideoProfile underCeiling(VideoProfile profile, const ProfileCeiling& ceiling) {
  // maxBitrate and relayBitrate are compared with ceiling.kbps*1000 and the two Kbps hints with
  // kbps itself, so a 6000 ceiling caps maxBitrate at 6,000,000.
  profile.maxBitrate = std::min(profile.maxBitrate, ceiling.kbps * 1000);
  profile.relayBitrate = std::min(profile.relayBitrate, ceiling.kbps * 1000);
  profile.startBitrateKbps = std::min(profile.startBitrateKbps, ceiling.kbps);
  profile.minBitrateKbps = std::min(profile.minBitrateKbps, ceiling.kbps);
  profile.maxFramerate = std::min(profile.maxFramerate, ceiling.fps);
  return profile;
}

std::optional<ProfileCeiling> readProfileCeiling(const char* value) {
  if (!value) return std::nullopt;
  auto parsed = profileCeilingFrom(value);
  if (!parsed) {
    Wire::log(std::string(kProfileCeilingVariable) + " 不是 KBPS/FPS（例如 6000/30），不理它");
    return std::nullopt;
  }
  Wire::log("视频上限按 " + std::string(kProfileCeilingVariable) + "：" +
            std::to_string(parsed->kbps) + " kbps，" + std::to_string(parsed->fps) + " fps");
  return parsed;
}

const std::optional<ProfileCeiling>& processProfileCeiling() {
  // Initialised on the first call only, with thread-safe static initialisation, so the environment
  // is read and the log line written once; later changes to the variable are not seen.
  static const std::optional<ProfileCeiling> ceiling =
      readProfileCeiling(std::getenv(kProfileCeilingVariable));
  return ceiling;
}

VideoProfile ceiledProfile(Quality quality) {
  VideoProfile chosen = profile(quality);
  if (const auto& ceiling = processProfileCeiling()) return underCeiling(chosen, *ceiling);
  return chosen;
}

}  // namespace vorn
