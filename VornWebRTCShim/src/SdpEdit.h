// Text edits on session descriptions the engine makes around webrtcbin: the
// extra codecs of an offer, ICE credentials for a restart, the data-channel
// message size, and what an answer chose. Pure functions on SDP text; line
// terminators (CR LF or LF) are kept as found.
#pragma once

#include "vorn/rtc/VideoCodec.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::rtc::SdpEdit {

// Adds the codecs after `primaryPt` on the first video media line, each with
// a payload type not used elsewhere in the text, the feedback lines of the
// primary payload, and a retransmission payload when the primary has one.
// The primary's format parameters become `primary`'s parameters.
std::string withVideoCodecs(const std::string& sdp, int primaryPt, const VideoCodecInfo& primary,
                            const std::vector<VideoCodecInfo>& extras);

// Replaces every ICE user fragment and password.
std::string withIceCredentials(const std::string& sdp, const std::string& ufrag,
                               const std::string& pwd);

// Adds "a=max-message-size" to the application media line unless present.
std::string withMaxMessageSize(const std::string& sdp, int bytes);

// Keeps only the video codecs whose name the predicate accepts (and the
// retransmission payloads tied to them) in every video media line.
std::string withVideoCodecsNamed(const std::string& sdp, const std::vector<std::string>& names);

// The first payload type of the first video media line whose codec has this
// name. A new offer on a negotiated connection keeps the answer's payload
// type, which need not be the one the first offer used.
std::optional<int> videoPayloadNamed(const std::string& sdp, const std::string& name);

// The first ICE user fragment in the text.
std::optional<std::string> iceUfrag(const std::string& sdp);

// How many media lines ("m=") the description has.
size_t mediaCount(const std::string& sdp);

struct ChosenCodec {
  int payloadType = 0;
  VideoCodecInfo info;  // Parameters as the offer gave them for that payload.
  std::map<std::string, std::string> answerParameters;
};

// The first H264/H265 payload of the answer's video media line, with its
// parameters from the offer.
std::optional<ChosenCodec> chosenVideoCodec(const std::string& offer, const std::string& answer);

// (payload type, codec name) of the first video media line, in order; RTX,
// RED and FEC payloads left out.
std::vector<std::pair<int, std::string>> videoFormats(const std::string& sdp);

// Whether the answer asks for Opus DTX ("usedtx=1").
bool opusDtx(const std::string& answer);

// Random ICE credentials: a 16-character user fragment and a 32-character password.
std::pair<std::string, std::string> freshIceCredentials();

// Splits "k=v;k2=v2" format parameters.
std::map<std::string, std::string> parseParameters(const std::string& text);
std::string formatParameters(const std::map<std::string, std::string>& parameters);

}  // namespace vorn::rtc::SdpEdit
