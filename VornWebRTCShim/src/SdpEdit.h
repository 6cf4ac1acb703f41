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

// The payload types of a connection's video codecs. Numbers follow from the
// codec list alone (96 upward, two per codec: the codec, then its
// retransmission; numbers in `reserved` skipped), so every offer made from
// the same list gives each number the same meaning.
struct VideoPayloadTable {
  struct Entry {
    VideoCodecInfo codec;
    int payloadType = 0;
    int rtxPayloadType = 0;
  };
  std::vector<Entry> entries;
  // The entry of this codec (name without regard to case, parameters equal).
  const Entry* find(const VideoCodecInfo& codec) const;
};
VideoPayloadTable videoPayloadTable(const std::vector<VideoCodecInfo>& codecs,
                                    const std::vector<int>& reserved);

// Rewrites the codec lines of the first video media line of an offer made by
// webrtcbin (one codec, maybe its retransmission) into the table's codecs in
// table order, each with the feedback lines of the codec webrtcbin wrote and
// a retransmission payload when webrtcbin wrote one.
std::string withVideoPayloadTable(const std::string& sdp, const VideoPayloadTable& table);

// The payload types of the non-video media lines (to keep out of the table).
std::vector<int> otherPayloadTypes(const std::string& sdp);

// A rejected media line of an answer may come without ICE credentials and
// DTLS lines (the browser will never use it); gives it those of the session
// or of the first media line that has them, so the description is complete
// for a parser that asks for them on every media line.
std::string withTransportOnRejectedMedia(const std::string& sdp);

// An answer whose BUNDLE group leaves out media lines it rejected gets the
// group of our offer back: webrtcbin keeps its one transport on the offer's
// first line, the one it gathered candidates for, instead of looking for a
// transport of a later line that it never made. An answer without a group
// stays unbundled.
std::string withOfferedBundle(const std::string& answer, const std::string& offer);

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

// The first H264/H265/VP8 payload of the answer's video media line, with its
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
