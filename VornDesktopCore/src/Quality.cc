/*
 * Reads preset names, builds each preset's fixed profile, and narrows a profile to the link with
 * effectiveTarget and captureSize. nextRtt, linkChanged and viewportWorthRefit apply the 120/100
 * ms and 15 % thresholds to new readings against stored ones.
 */
#include "vorn/core/Quality.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vorn {

namespace {

// Clears the low bit, so 1919 gives 1918.
std::int64_t evenFloor(std::int64_t value) {
  // Rounds towards minus infinity for negative values too.
  return value - (value & 1);
}

// Exactly 120 ms is not slow, and an absent measurement counts as fast.
bool isSlow(std::optional<std::int64_t> rttMs) { return rttMs && *rttMs > slowRttMs; }

}  // namespace

Quality qualityFrom(std::optional<std::string_view> raw) {
  if (!raw) return Quality::automatic;
  if (*raw == "saver") return Quality::saver;
  if (*raw == "hd") return Quality::hd;
  return Quality::automatic;
}

std::optional<Quality> qualityFromRawValue(std::string_view raw) {
  // Goes through rawValue so both directions share one spelling. The comparison is exact, so
  // "Auto" gives nothing.
  for (auto quality : {Quality::automatic, Quality::saver, Quality::hd}) {
    if (raw == rawValue(quality)) return quality;
  }
  return std::nullopt;
}

std::string_view rawValue(Quality quality) {
  switch (quality) {
    case Quality::automatic:
      return "auto";
    case Quality::saver:
      return "saver";
    case Quality::hd:
      return "hd";
  }
  return "auto";
}

VideoProfile profile(Quality quality) {
  switch (quality) {
    case Quality::saver:
      // Fields are in declaration order: max bitrate, min and start kbps, sharp when still,
      // degradation, width, frame rate, relay bitrate, viewport fit.
      return {2'000'000, 500, 1500,      true, Degradation::maintainFramerate,
              1280,      30,  1'500'000, true};
    case Quality::hd:
      return {20'000'000, 1000, 4000,      false, Degradation::maintainResolution,
              2560,       60,   4'000'000, false};
    case Quality::automatic:
      break;
  }
  return {20'000'000, 1000, 3000, true, Degradation::maintainFramerate, 1920, 60, 2'000'000, true};
}

EncoderTarget effectiveTarget(const VideoProfile& profile, const LinkInfo& link) {
  EncoderTarget target;
  target.maxBitrate =
      link.relay ? std::min(profile.relayBitrate, profile.maxBitrate) : profile.maxBitrate;
  target.maxFramerate = (link.relay || isSlow(link.rttMs))
                            ? std::min(profile.maxFramerate, slowLinkFramerate)
                            : profile.maxFramerate;
  // A viewport width below 1 is ignored. Example with the automatic profile: 1367 gives 1366, 700
  // rises to 960, and 2500 stops at 1920.
  if (profile.fitViewport && link.viewportWidth && *link.viewportWidth >= 1) {
    // The profile's width wins even when it is below the fit minimum.
    target.maxWidth =
        std::min(std::max(evenFloor(*link.viewportWidth), minFitWidth), profile.maxWidth);
  } else {
    target.maxWidth = profile.maxWidth;
  }
  return target;
}

Size captureSize(std::int64_t width, std::int64_t height, std::int64_t maxWidth) {
  if (width < 1 || height < 1) return {0, 0};
  std::int64_t w = evenFloor(std::min(maxWidth, width));
  if (w < 2) return {0, 0};
  double scaled = static_cast<double>(height) * static_cast<double>(w) / static_cast<double>(width);
  // Height is never below 2. For 1000x3 capped at width 2, the scaled height is 0.006, which
  // becomes 2. For 2560x1440 capped at 1920, the result is 1920x1080.
  std::int64_t h = evenFloor(std::max<std::int64_t>(std::llround(scaled), 2));
  return {w, h};
}

std::optional<std::int64_t> nextRtt(std::optional<std::int64_t> previous,
                                    std::optional<std::int64_t> measured) {
  if (!measured) return previous;
  if (!previous) return measured;
  // While fast, any reading up to 120 keeps the old value: 90 stays 90 after 50 or 110, and 130
  // replaces it. While slow, only a reading under 100 replaces it.
  if (*previous <= slowRttMs) return *measured > slowRttMs ? measured : previous;
  return *measured < fastRttMs ? measured : previous;
}

bool linkChanged(const LinkInfo& old, bool relay, std::optional<std::int64_t> rttMs) {
  return relay != old.relay || isSlow(old.rttMs) != isSlow(rttMs);
}

bool viewportWorthRefit(std::optional<std::int64_t> applied, std::int64_t wanted) {
  // A stored width of zero or less cannot serve as a divisor, so it forces a refit.
  if (!applied || *applied <= 0) return true;
  // Example: applied 1920 and wanted 1650 is a change of 0.14, so no refit. Wanted 1600 is a
  // change of 0.167, so it refits.
  double change = std::abs(static_cast<double>(wanted) - static_cast<double>(*applied)) /
                  static_cast<double>(*applied);
  return change > viewportChange;
}

bool isMoving(std::int64_t framesDelta, double seconds) {
  return seconds > 0 && static_cast<double>(framesDelta) / seconds >= 2.0;
}

}  // namespace vorn
