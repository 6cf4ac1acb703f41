// Rewrites of the viewer's SDP answer (bitrate hints on every video codec, DTX
// on Opus) and the test whether a local ICE candidate belongs to the current
// local description. Pure text processing; never fails: text without a
// matching section or line comes back unchanged.
#pragma once

#include "vorn/core/Quality.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Appends ";x-google-start-bitrate=S;x-google-min-bitrate=M;x-google-max-bitrate=X"
// (kilobits per second) to every format-parameter line of each video codec
// payload (H264, VP8, VP9, AV1, H265) in every video section, and adds a
// format-parameter line for codec payloads that had none.
std::string withBitrateHints(std::string_view sdp, const VideoProfile& profile);

// Asks for Opus discontinuous transmission: ";usedtx=1" on every Opus
// format-parameter line without a usedtx setting of its own (an existing one
// stays, whatever its value), and a new "usedtx=1" line where there was none.
std::string withAudioHints(std::string_view sdp);

// The piece after the first "ufrag" piece of a candidate line (pieces split at
// spaces, empty ones dropped); nothing when there is no such piece.
std::optional<std::string> candidateUfrag(std::string_view candidate);

// Whether a locally gathered candidate belongs to the current local
// description: true when the candidate names no ufrag or there is no local
// description; otherwise true only when the description carries a line
// "a=ice-ufrag:<ufrag>" for exactly that ufrag.
bool candidateBelongs(std::string_view candidate, std::optional<std::string_view> localSdp);

// Whether an answer turns the video down: a video section whose port is 0
// (the viewer decodes none of the offered codecs).
bool rejectsVideo(std::string_view answer);

// The line-level machinery behind the rewrites.
namespace SdpText {

// An SDP split into media sections. Section 0 holds the lines before the first
// "m=" line (possibly none); every "m=" line opens a section. Joining every
// line of every section with `eol` gives back the input exactly.
struct Sections {
  std::string eol;  // "\r\n" when the text contains it anywhere, else "\n"
  std::vector<std::vector<std::string>> sections;

  bool operator==(const Sections&) const = default;
};

Sections sections(std::string_view sdp);
std::string join(const Sections& split);

// The payload type of an "a=rtpmap:<pt> <codec>/" line for the codecs named
// above (case-insensitive), of an "a=rtpmap:<pt> opus/48000" line
// (case-insensitive) and of an "a=fmtp:<pt> " line (case-sensitive).
std::optional<std::string> videoRtpmap(std::string_view line);
std::optional<std::string> opusRtpmap(std::string_view line);
std::optional<std::string> fmtpLine(std::string_view line);
// "usedtx=" at the start of the line or after a space or semicolon.
bool hasUsedtx(std::string_view line);

using RtpmapMatcher = std::optional<std::string> (*)(std::string_view line);

// In every section whose "m=" line names `media`: collects the payload types
// that `rtpmap` matches (first-seen order, no duplicates), replaces each of
// their format-parameter lines with `edit(line)`, and for payloads without one
// inserts `fresh(pt)` lines as one block at the end of the section (before a
// final empty line, so a trailing terminator stays last).
std::string patch(std::string_view sdp, std::string_view media, RtpmapMatcher rtpmap,
                  const std::function<std::string(const std::string& line)>& edit,
                  const std::function<std::string(const std::string& pt)>& fresh);

}  // namespace SdpText

}  // namespace vorn
