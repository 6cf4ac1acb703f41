// Quality presets, the video profile each stands for, the link facts the
// session learns, and the pure policy that turns both into encoder and
// capture limits. Deterministic; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vorn {

// What the encoder gives up first while the picture moves.
enum class Degradation {
  maintainFramerate,   // lower resolution first
  maintainResolution,  // lower frame rate first
};

struct VideoProfile {
  std::int64_t maxBitrate = 0;        // bits per second
  std::int64_t minBitrateKbps = 0;    // estimator hint, kilobits per second
  std::int64_t startBitrateKbps = 0;  // estimator hint, kilobits per second
  bool sharpWhenStill = false;        // prefer resolution while the picture is still
  Degradation degradation = Degradation::maintainFramerate;
  std::int64_t maxWidth = 0;      // pixels, capture and encode
  std::int64_t maxFramerate = 0;  // frames per second
  std::int64_t relayBitrate = 0;  // bits per second ceiling through a relay
  bool fitViewport = false;       // shrink the capture to the viewer's width

  bool operator==(const VideoProfile&) const = default;
};

// The presets the parent chooses from; raw values "auto", "saver", "hd".
// (`auto` is a C++ keyword, hence `automatic`.)
enum class Quality { automatic, saver, hd };

// Lenient reading used for commands: "saver" and "hd" (exact, case-sensitive)
// give their preset; any other string and absence give `automatic`.
Quality qualityFrom(std::optional<std::string_view> raw);
// Strict reading: an exact raw value gives its preset, anything else nothing.
std::optional<Quality> qualityFromRawValue(std::string_view raw);
std::string_view rawValue(Quality quality);
VideoProfile profile(Quality quality);

// What the session has learnt about the connection.
struct LinkInfo {
  bool relay = false;                         // selected pair uses a relay on either end
  std::optional<std::int64_t> rttMs;          // round trip after hysteresis (see nextRtt)
  std::optional<std::int64_t> viewportWidth;  // viewer's display area, pixels

  bool operator==(const LinkInfo&) const = default;
};

// The limits actually applied to the encoder and the capture.
struct EncoderTarget {
  std::int64_t maxBitrate = 0;    // bits per second
  std::int64_t maxFramerate = 0;  // frames per second
  std::int64_t maxWidth = 0;      // pixels

  bool operator==(const EncoderTarget&) const = default;
};

// A round trip above this (strictly) makes the link slow...
inline constexpr std::int64_t slowRttMs = 120;
// ...and a slow link is fast again only below this (strictly).
inline constexpr std::int64_t fastRttMs = 100;
// Narrowest width the viewport fit may choose (unless the profile is narrower).
inline constexpr std::int64_t minFitWidth = 960;
// Relative width change at or below which a refit is not worth it.
inline constexpr double viewportChange = 0.15;
// Frame-rate cap for slow or relayed links.
inline constexpr std::int64_t slowLinkFramerate = 30;

// Encoder limits for a profile on a link: relay caps the bitrate; relay or a
// slow round trip caps the frame rate at 30 (absent round trip counts as
// fast); a profile that fits the viewport narrows to the viewer's width
// (even, at least 960, at most the profile's width).
EncoderTarget effectiveTarget(const VideoProfile& profile, const LinkInfo& link);

struct Size {
  std::int64_t width = 0;
  std::int64_t height = 0;

  bool operator==(const Size&) const = default;
};

// A display of width x height scaled to at most maxWidth wide, aspect kept,
// both sides even, never enlarged. Sizes below 1 give (0, 0); so does a
// maxWidth below 2, which leaves no even width to offer.
Size captureSize(std::int64_t width, std::int64_t height, std::int64_t maxWidth);

// Round-trip hysteresis: the stored value changes only when the link crosses
// from fast to slow (measured > 120) or from slow to fast (measured < 100).
std::optional<std::int64_t> nextRtt(std::optional<std::int64_t> previous,
                                    std::optional<std::int64_t> measured);

// True when relaying or slowness (present and > 120) differs from `old`.
bool linkChanged(const LinkInfo& old, bool relay, std::optional<std::int64_t> rttMs);

// True when nothing usable was applied yet or the width changes by more than
// 15 % of the applied one.
bool viewportWorthRefit(std::optional<std::int64_t> applied, std::int64_t wanted);

// At least two encoded frames per second over a positive interval.
bool isMoving(std::int64_t framesDelta, double seconds);

}  // namespace vorn
