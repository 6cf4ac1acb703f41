/*
 * Rewrites SDP line by line. sections splits the text at its own line ending and opens a section
 * at each m= line. patch edits or adds format-parameter lines in the sections of one media kind.
 * join puts the lines back with the same ending. The candidate and answer checks read the text
 * directly.
 */
#include "vorn/core/Sdp.h"

#include <algorithm>
#include <array>
#include <cctype>

// The line matchers are written by hand rather than with <regex>: the answer
// comes from the remote peer, and a backtracking regex engine can exhaust the
// stack on a pathologically long line.

namespace vorn {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Consumes `prefix` from the front of `text`, case-insensitively if asked.
bool consume(std::string_view& text, std::string_view prefix, bool ignoreCase) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (ignoreCase ? lower(a) != lower(b) : a != b) return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

// Consumes one or more ASCII digits and returns them.
std::optional<std::string> consumeDigits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  // No sign is accepted and leading zeros are kept, so "096" and "96" later compare as different
  // payload types.
  if (n == 0) return std::nullopt;
  std::string digits(text.substr(0, n));
  text.remove_prefix(n);
  return digits;
}

// "<prefix><digits> " with the prefix compared as asked; leaves the rest.
std::optional<std::string> payloadAfter(std::string_view& line, std::string_view prefix,
                                        bool ignoreCase) {
  if (!consume(line, prefix, ignoreCase)) return std::nullopt;
  auto pt = consumeDigits(line);
  // Exactly one space must follow the number; a line ending right after the digits does not match.
  if (!pt || !consume(line, " ", false)) return std::nullopt;
  return pt;
}

std::int64_t kbpsRounded(std::int64_t bitsPerSecond) {
  // Halves away from zero, in integers so large values stay exact and nothing
  // can overflow.
  std::int64_t kbps = bitsPerSecond / 1000, rest = bitsPerSecond % 1000;
  if (rest >= 500) ++kbps;
  if (rest <= -500) --kbps;
  return kbps;
}

}  // namespace

namespace SdpText {

Sections sections(std::string_view sdp) {
  Sections split;
  // One ending is chosen for the whole text. When any CRLF is present, lone LF characters stay
  // inside lines.
  split.eol = sdp.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  split.sections.emplace_back();
  std::size_t start = 0;
  while (true) {
    // The loop runs at least once, so empty text yields one section holding one empty line. A
    // trailing line ending yields a final empty line.
    std::size_t end = sdp.find(split.eol, start);
    std::string_view line =
        sdp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Text that starts with an m= line leaves section 0 empty.
    if (line.starts_with("m=")) split.sections.emplace_back();
    split.sections.back().emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + split.eol.size();
  }
  return split;
}

std::string join(const Sections& split) {
  std::string out;
  bool first = true;
  for (const auto& section : split.sections) {
    for (const auto& line : section) {
      if (!first) out += split.eol;
      out += line;
      first = false;
    }
  }
  return out;
}

std::optional<std::string> videoRtpmap(std::string_view line) {
  auto pt = payloadAfter(line, "a=rtpmap:", true);
  if (!pt) return std::nullopt;
  // The codec name must follow the single space directly and is compared with its slash, so
  // "vp8/90000" matches but "VP80/" does not.
  for (std::string_view codec : {"H264/", "VP8/", "VP9/", "AV1/", "H265/"}) {
    std::string_view rest = line;
    if (consume(rest, codec, true)) return pt;
  }
  return std::nullopt;
}

std::optional<std::string> opusRtpmap(std::string_view line) {
  auto pt = payloadAfter(line, "a=rtpmap:", true);
  // This is a prefix match, so "opus/48000/2" counts as well.
  if (!pt || !consume(line, "opus/48000", true)) return std::nullopt;
  return pt;
}

std::optional<std::string> fmtpLine(std::string_view line) {
  return payloadAfter(line, "a=fmtp:", false);
}

bool hasUsedtx(std::string_view line) {
  constexpr std::string_view key = "usedtx=";
  // Scans every occurrence, so a "xusedtx=1" earlier in the line does not hide a real "usedtx=0"
  // later.
  for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == ';') return true;
  }
  return false;
}

std::string patch(std::string_view sdp, std::string_view media, RtpmapMatcher rtpmap,
                  const std::function<std::string(const std::string& line)>& edit,
                  const std::function<std::string(const std::string& pt)>& fresh) {
  Sections split = sections(sdp);
  const std::string mediaLine = "m=" + std::string(media);
  for (auto& section : split.sections) {
    // Also skips the empty section 0 left when the text starts with an m= line.
    if (section.empty() || !section.front().starts_with(mediaLine)) continue;

    std::vector<std::string> payloads;
    for (const auto& line : section) {
      auto pt = rtpmap(line);
      // A payload type named by two rtpmap lines is collected once.
      if (pt && std::find(payloads.begin(), payloads.end(), *pt) == payloads.end()) {
        payloads.push_back(*pt);
      }
    }
    if (payloads.empty()) continue;

    std::vector<bool> seen(payloads.size(), false);
    for (auto& line : section) {
      auto pt = fmtpLine(line);
      if (!pt) continue;
      auto it = std::find(payloads.begin(), payloads.end(), *pt);
      if (it == payloads.end()) continue;
      // seen runs parallel to payloads. Every matching line is edited, including a second line for
      // the same type.
      seen[static_cast<std::size_t>(it - payloads.begin())] = true;
      line = edit(line);
    }

    std::vector<std::string> added;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      if (!seen[i]) added.push_back(fresh(payloads[i]));
    }
    if (added.empty()) continue;
    // Example: a section ending with "a=rtpmap:96 VP8/90000" and a final line ending has an empty
    // last line. The new fmtp line goes before it, so the output still ends with the line ending.
    auto at = section.back().empty() ? section.end() - 1 : section.end();
    section.insert(at, added.begin(), added.end());
  }
  return join(split);
}

}  // namespace SdpText

std::string withBitrateHints(std::string_view sdp, const VideoProfile& profile) {
  // Start and min are passed through as stored; only max is converted from bits per second. The
  // automatic profile gives 3000, 1000 and 20000.
  const std::string hints =
      "x-google-start-bitrate=" + std::to_string(profile.startBitrateKbps) +
      ";x-google-min-bitrate=" + std::to_string(profile.minBitrateKbps) +
      ";x-google-max-bitrate=" + std::to_string(kbpsRounded(profile.maxBitrate));
  return SdpText::patch(
      sdp, "video", SdpText::videoRtpmap,
      [&](const std::string& line) { return line + ";" + hints; },
      [&](const std::string& pt) { return "a=fmtp:" + pt + " " + hints; });
}

std::string withAudioHints(std::string_view sdp) {
  return SdpText::patch(
      sdp, "audio", SdpText::opusRtpmap,
      [](const std::string& line) { return SdpText::hasUsedtx(line) ? line : line + ";usedtx=1"; },
      [](const std::string& pt) { return "a=fmtp:" + pt + " usedtx=1"; });
}

std::optional<std::string> candidateUfrag(std::string_view candidate) {
  bool afterUfrag = false;
  std::size_t start = 0;
  // Running up to size inclusive visits the last piece, and runs of spaces produce empty pieces
  // that are skipped. Example: "... typ host ufrag abc network-id 1" gives "abc", while a trailing
  // "ufrag" gives nothing.
  while (start <= candidate.size()) {
    std::size_t end = candidate.find(' ', start);
    if (end == std::string_view::npos) end = candidate.size();
    std::string_view piece = candidate.substr(start, end - start);
    if (!piece.empty()) {
      if (afterUfrag) return std::string(piece);
      if (piece == "ufrag") afterUfrag = true;
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool rejectsVideo(std::string_view answer) {
  auto split = SdpText::sections(answer);
  for (auto& section : split.sections) {
    if (section.empty()) continue;
    std::string_view line = section.front();
    // substr keeps this safe on short lines. The port is the text up to the next space, and only
    // the exact text "0" counts, so "00" does not.
    if (line.substr(0, 8) != "m=video ") continue;
    line.remove_prefix(8);
    if (line.substr(0, line.find(' ')) == "0") return true;
  }
  return false;
}

bool candidateBelongs(std::string_view candidate, std::optional<std::string_view> localSdp) {
  auto ufrag = candidateUfrag(candidate);
  if (!ufrag || !localSdp) return true;
  // The whole attribute value must match: a ufrag that is only a prefix of the
  // current one belongs to another generation.
  const std::string wanted = "a=ice-ufrag:" + *ufrag;
  for (std::size_t at = localSdp->find(wanted); at != std::string_view::npos;
       at = localSdp->find(wanted, at + 1)) {
    std::size_t end = at + wanted.size();
    // The search restarts one past each hit, so a longer ufrag sharing the prefix does not hide a
    // later exact line.
    if (end == localSdp->size() || (*localSdp)[end] == '\r' || (*localSdp)[end] == '\n') {
      return true;
    }
  }
  return false;
}

}  // namespace vorn
