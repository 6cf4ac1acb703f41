/*
 * Reduces a WebRTC statistics report to the facts the session prints and acts on, and formats them
 * into two log lines. facts scans the statistics once for the video outbound-rtp entry, local
 * srflx candidates and the transport's selected pair, falls back to a scan of candidate pairs, and
 * follows id references to candidates, the media source and the codec. The helpers give nothing
 * for missing or wrongly typed values, so each field then keeps its default.
 */
#include "StatsDigest.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vorn::StatsDigest {

namespace {

using rtc::Statistic;

std::optional<std::string> text(const Statistic& s, const char* key) {
  auto it = s.values.find(key);
  if (it == s.values.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Non-finite numbers count as absent, so the trunc and round calls below never convert NaN or
// infinity to an integer.
std::optional<double> number(const Statistic& s, const char* key) {
  auto it = s.values.find(key);
  if (it == s.values.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

bool flag(const Statistic& s, const char* key) {
  auto it = s.values.find(key);
  return it != s.values.end() && it->is_boolean() && it->get<bool>();
}

// Follows an id-valued member to the statistic it names; a missing id and a dangling reference
// both give null.
const Statistic* byId(const rtc::StatsReport& report, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  auto it = report.statistics.find(*id);
  return it == report.statistics.end() ? nullptr : &it->second;
}

// Removes every "video/" regardless of case, repeating until none remains, so "VIDEO/H264" becomes
// "H264"; lowering keeps the length, so positions found in the copy match the original.
std::string withoutVideoPrefix(std::string mime) {
  for (;;) {
    std::string lower = mime;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    auto at = lower.find("video/");
    if (at == std::string::npos) return mime;
    mime.erase(at, 6);
  }
}

int64_t truncated(std::optional<double> value) {
  return value ? static_cast<int64_t>(std::trunc(*value)) : 0;
}

}  // namespace

StatsFacts facts(const rtc::StatsReport& report) {
  StatsFacts out;
  const Statistic* video = nullptr;
  const Statistic* pair = nullptr;
  for (const auto& [id, s] : report.statistics) {
    // Only an outbound video entry that already reports framesEncoded qualifies; with several, the
    // last in the report's iteration order wins.
    if (s.type == "outbound-rtp" && text(s, "kind") == "video" && number(s, "framesEncoded")) {
      video = &s;
    } else if (s.type == "local-candidate" && text(s, "candidateType") == "srflx") {
      out.hasSrflx = true;
    } else if (s.type == "transport") {
      // A transport whose selected pair id resolves replaces any earlier choice; an unresolved id
      // leaves pair as it was.
      if (const Statistic* named = byId(report, text(s, "selectedCandidatePairId"))) pair = named;
    }
  }
  if (!pair) {
    for (const auto& [id, s] : report.statistics) {
      if (s.type != "candidate-pair") continue;
      // Fallback when no transport names a pair: the first pair flagged selected, or nominated
      // with state succeeded, in iteration order.
      if (flag(s, "selected") || (flag(s, "nominated") && text(s, "state") == "succeeded")) {
        pair = &s;
        break;
      }
    }
  }
  if (pair) {
    out.hasPair = true;
    const Statistic* local = byId(report, text(*pair, "localCandidateId"));
    const Statistic* remote = byId(report, text(*pair, "remoteCandidateId"));
    auto type = [](const Statistic* c) {
      return c ? text(*c, "candidateType") : std::optional<std::string>();
    };
    // A missing candidate gives nullopt, which compares unequal to "relay", so only a resolved
    // relay end counts.
    out.relay = type(local) == "relay" || type(remote) == "relay";
    if (auto rtt = number(*pair, "currentRoundTripTime")) {
      // The round trip is reported in seconds: 0.0234 becomes 23 ms.
      out.rttMs = static_cast<int64_t>(std::round(*rtt * 1000));
    }
    // For example "host-srflx udp"; an unresolved end shows "?", and without a local candidate the
    // protocol is empty, leaving a trailing space.
    out.path = type(local).value_or("?") + "-" + type(remote).value_or("?") + " " +
               (local ? text(*local, "protocol").value_or("") : "");
  }
  if (video) {
    VideoSenderFacts v;
    v.framesEncoded = truncated(number(*video, "framesEncoded"));
    if (const Statistic* source = byId(report, text(*video, "mediaSourceId"))) {
      // framesCaptured stays absent unless the media source resolves and has a finite frames
      // count.
      if (auto frames = number(*source, "frames")) v.framesCaptured = truncated(frames);
    }
    if (const Statistic* codec = byId(report, text(*video, "codecId"))) {
      if (auto mime = text(*codec, "mimeType")) v.codec = withoutVideoPrefix(*mime);
    }
    v.implementation = text(*video, "encoderImplementation").value_or("?");
    v.width = truncated(number(*video, "frameWidth"));
    v.height = truncated(number(*video, "frameHeight"));
    v.framesPerSecond = truncated(number(*video, "framesPerSecond"));
    out.video = v;
  }
  return out;
}

static std::string rttText(std::optional<int64_t> rtt) { return rtt ? std::to_string(*rtt) : "?"; }

std::string pathChangeLine(bool relay, std::optional<int64_t> measuredRtt, int64_t maxBitrate,
                           int64_t maxFramerate) {
  // Integer division gives kbps: a maxBitrate of 2,500,999 prints as 2500.
  return std::string("路径变了：") + (relay ? "中转" : "直连") + "，往返 " + rttText(measuredRtt) +
         " 毫秒，编码上限 " + std::to_string(maxBitrate / 1000) + " kbps、" +
         std::to_string(maxFramerate) + " 帧";
}

std::string statusLine(const StatsFacts& f, int64_t maxBitrate, int64_t maxFramerate) {
  // Without a video sender the defaults print: "?" for codec and implementation and zeros for size
  // and rate.
  VideoSenderFacts v = f.video.value_or(VideoSenderFacts{});
  // Without a selected pair there is no path yet, so no kind of path either.
  const char* kind = !f.hasPair ? "未连通" : f.relay ? "中转" : "直连";
  return std::string("编码：") + kind + "（" + f.path + "，往返 " + rttText(f.rttMs) + " 毫秒），" +
         v.codec + " " + v.implementation + "，" + std::to_string(v.width) + "×" +
         std::to_string(v.height) + "，" + std::to_string(v.framesPerSecond) + " 帧，上限 " +
         std::to_string(maxBitrate / 1000) + " kbps、" + std::to_string(maxFramerate) + " 帧";
}

}  // namespace vorn::StatsDigest
