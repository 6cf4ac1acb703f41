// Boils a statistics report down to the facts the link watch acts on.
#pragma once

#include "vorn/rtc/StatsReport.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vorn {

struct VideoSenderFacts {
  int64_t framesEncoded = 0;
  // Pictures the screen gave ("frames" of the sender's "media-source"):
  // more than were encoded when the encoder skipped some to keep to the rate.
  std::optional<int64_t> framesCaptured;
  std::string codec = "?";           // mimeType without "video/", or "?"
  std::string implementation = "?";  // encoderImplementation, or "?"
  int64_t width = 0, height = 0, framesPerSecond = 0;
};

struct StatsFacts {
  bool hasPair = false;          // a selected candidate pair was found
  bool relay = false;            // either end of that pair is a relay
  std::optional<int64_t> rttMs;  // its current round trip, rounded
  bool hasSrflx = false;         // any local server-reflexive candidate
  std::string path = "未选中";   // "host-srflx udp", or "未选中" without a pair
  std::optional<VideoSenderFacts> video;
};

namespace StatsDigest {

StatsFacts facts(const rtc::StatsReport& report);

// "路径变了：…" and "编码：…" lines; numbers as the link watch prints them.
// The status line names the kind of path ("直连", "中转") only when a pair
// is selected, and says "未连通" otherwise.
std::string pathChangeLine(bool relay, std::optional<int64_t> measuredRtt, int64_t maxBitrate,
                           int64_t maxFramerate);
std::string statusLine(const StatsFacts& facts, int64_t maxBitrate, int64_t maxFramerate);

}  // namespace StatsDigest
}  // namespace vorn
