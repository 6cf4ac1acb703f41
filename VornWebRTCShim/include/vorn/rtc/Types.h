// Plain values the engine speaks in: errors, configuration, descriptions,
// candidates, codec capabilities and sender parameters.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::rtc {

// A failed asynchronous call; the description is fit to show to a user.
struct RtcError {
  std::string description;
};

struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;  // A secret: never logged.
};

enum class SdpSemantics { UnifiedPlan };
enum class BundlePolicy { Balanced, MaxBundle, MaxCompat };
enum class ContinualGatheringPolicy { GatherOnce, GatherContinually };

struct Configuration {
  std::vector<IceServer> iceServers;
  SdpSemantics sdpSemantics = SdpSemantics::UnifiedPlan;
  BundlePolicy bundlePolicy = BundlePolicy::MaxBundle;
  ContinualGatheringPolicy continualGatheringPolicy = ContinualGatheringPolicy::GatherContinually;
};

// Offer/answer constraints. The only key the engine reads is the ICE restart
// key with the true value among the mandatory entries.
struct MediaConstraints {
  std::map<std::string, std::string> mandatory;
  std::map<std::string, std::string> optional;
};
inline constexpr const char* kMediaConstraintsIceRestart = "IceRestart";
inline constexpr const char* kMediaConstraintsValueTrue = "true";

enum class SdpType { Offer, Answer };

struct SessionDescription {
  SdpType type = SdpType::Offer;
  std::string sdp;
};

struct IceCandidate {
  std::string sdp;  // "candidate:..." without the "a=" prefix.
  int sdpMLineIndex = 0;
  std::optional<std::string> sdpMid;
};

enum class MediaType { Audio, Video, Data };

enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class SignalingState {
  Stable,
  HaveLocalOffer,
  HaveLocalPrAnswer,
  HaveRemoteOffer,
  HaveRemotePrAnswer,
  Closed
};

enum class RtpTransceiverDirection { SendRecv, SendOnly, RecvOnly, Inactive, Stopped };

struct RtpTransceiverInit {
  RtpTransceiverDirection direction = RtpTransceiverDirection::SendRecv;
  std::vector<std::string> streamIds;
};

// One codec a sender can use ("H264" with its format parameters, "opus", "rtx", ...).
struct RtpCodecCapability {
  std::string name;
  MediaType kind = MediaType::Video;
  int clockRate = 90000;
  int numChannels = 0;  // Audio only.
  std::map<std::string, std::string> parameters;

  std::string mimeType() const { return (kind == MediaType::Audio ? "audio/" : "video/") + name; }
  bool operator==(const RtpCodecCapability&) const = default;
};

struct RtpCapabilities {
  std::vector<RtpCodecCapability> codecs;
};

enum class DegradationPreference { Disabled, MaintainFramerate, MaintainResolution, Balanced };

struct RtpEncodingParameters {
  bool active = true;
  std::optional<int64_t> maxBitrateBps;
  std::optional<double> maxFramerate;
};

struct RtpParameters {
  std::vector<RtpEncodingParameters> encodings;
  std::optional<DegradationPreference> degradationPreference;
};

struct DataChannelConfiguration {
  bool isOrdered = true;
  std::optional<int> maxRetransmits;     // Unordered, partially reliable when set.
  std::optional<int> maxPacketLifeTime;  // Milliseconds.
  std::string protocol;
};

enum class DataChannelState { Connecting, Open, Closing, Closed };

struct DataBuffer {
  std::string data;
  bool isBinary = false;
};

}  // namespace vorn::rtc
