// "--selftest <codec>": two engine peers of this process over 127.0.0.1, a
// moving test picture and a tone, six seconds of sending, then one verdict.
#include "SelfTest.h"

#include "AudioCapture.h"
#include "EncoderFactory.h"
#include "SelfTestParts.h"
#include "Wire.h"
#include "vorn/core/Quality.h"
#include "vorn/core/Sdp.h"
#include "vorn/dispatch.h"
#include "vorn/rtc/Bridge.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vorn::SelfTest {

// Result members are copied after "type", so a member named "type" would replace it.
void finish(Json result) {
  Json line = {{"type", "selftest"}};
  for (auto& [key, value] : result.items()) line[key] = value;
  Wire::send(line);
  std::fflush(stdout);
  std::fflush(stderr);
  // std::_Exit runs no destructors or exit handlers, which is why both streams are flushed first
  // and why the leaked queue and keep() list are never torn down.
  std::_Exit(result.value("ok", false) ? 0 : 1);
}

namespace {

SerialQueue& queue() {
  static auto* q = new SerialQueue("vorn.desktop.selftest");  // Lives until the process ends.
  return *q;
}

// Everything that must stay alive until the process ends.
std::vector<std::shared_ptr<void>>& keep() {
  static auto* k = new std::vector<std::shared_ptr<void>>();
  return *k;
}

// Ends the process at once, so no code after a fail() call runs.
void fail(const std::string& why) { finish({{"ok", false}, {"why", why}}); }

// Forwards loopback candidates to the other connection; drops the rest.
class Relay : public rtc::PeerConnectionDelegate {
 public:
  // Weak, so the two relays and the two connections, which point at each other, form no ownership
  // cycle.
  std::weak_ptr<rtc::PeerConnection> other;
  void peerConnectionDidGenerateIceCandidate(rtc::PeerConnection&,
                                             const rtc::IceCandidate& candidate) override {
    if (candidate.sdp.find(" 127.0.0.1 ") == std::string::npos) return;
    if (auto peer = other.lock()) peer->addIceCandidate(candidate, [](auto) {});
  }
};

std::string describe(const std::optional<rtc::RtcError>& error) {
  return error ? error->description : "";
}

std::string paramsText(const std::map<std::string, std::string>& parameters) {
  Json out = Json::object();
  for (auto& [k, v] : parameters) out[k] = v;
  return out.dump();
}

// Renders a stats value for the logs: a missing or null value gives "-", strings go in bare,
// anything else as JSON.
std::string valueText(const Json& values, const char* key) {
  if (!values.contains(key) || values[key].is_null()) return "-";
  return values[key].is_string() ? values[key].get<std::string>() : values[key].dump();
}

std::string keyValues(const Json& values, std::initializer_list<const char*> keys) {
  std::string out;
  for (const char* key : keys) {
    if (!out.empty()) out += " ";
    out += std::string(key) + "=" + valueText(values, key);
  }
  return out;
}

// A missing or non-numeric value gives the fallback, so a missing counter reads as 0 or -1, as the
// caller chooses.
double numberOr(const Json& values, const char* key, double fallback) {
  return values.contains(key) && values[key].is_number() ? values[key].get<double>() : fallback;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// State shared by run(), negotiate() and verdict(); a is the sending peer and b the receiving one.
struct Run {
  bool hevc = false;
  std::shared_ptr<FrameCounter> counter;
  std::shared_ptr<CaptureAudioDevice> audio;
  std::shared_ptr<rtc::PeerConnectionFactory> factory;
  std::shared_ptr<rtc::PeerConnection> a, b;
  std::shared_ptr<RepeatingTimer> timer;
};

void verdict(const std::shared_ptr<Run>& run, const rtc::StatsReport& sender,
             const rtc::StatsReport& receiver) {
  int64_t framesEncoded = 0;
  std::string encoder = "?", codec = "?";
  // Only outbound video entries are read, and with several the last one met wins; its codecId
  // names another entry whose mimeType gives the codec.
  for (auto& [id, s] : sender.statistics) {
    if (s.type != "outbound-rtp" || s.values.value("kind", "") != "video") continue;
    framesEncoded = static_cast<int64_t>(numberOr(s.values, "framesEncoded", 0));
    encoder =
        s.values.contains("encoderImplementation") && s.values["encoderImplementation"].is_string()
            ? s.values["encoderImplementation"].get<std::string>()
            : "?";
    auto codecStat = sender.statistics.find(s.values.value("codecId", ""));
    if (codecStat != sender.statistics.end())
      codec = codecStat->second.values.value("mimeType", "?");
  }
  int64_t audioPackets = 0;
  double packetsPerFrame = 0;
  for (auto& [id, s] : receiver.statistics) {
    if (s.type != "inbound-rtp") continue;
    std::string kind = s.values.value("kind", "");
    if (kind == "video") {
      Wire::log("自检：收端视频 " +
                keyValues(s.values,
                          {"framesReceived", "framesDecoded", "framesDropped", "keyFramesDecoded",
                           "pliCount", "firCount", "nackCount", "packetsLost", "packetsReceived",
                           "framesAssembledFromMultiplePackets"}));
      double packets = numberOr(s.values, "packetsReceived", -1);
      double frames = numberOr(s.values, "framesReceived", -1);
      // Needs the packet count known and a frame count above zero; the ratio is rounded to a
      // tenth, e.g. 412 packets over 120 frames is 3.433, times 10 rounds to 34, giving 3.4.
      if (packets >= 0 && frames > 0) packetsPerFrame = std::round(packets / frames * 10) / 10;
    } else if (kind == "audio") {
      audioPackets = static_cast<int64_t>(numberOr(s.values, "packetsReceived", 0));
    }
  }
  for (auto& [id, s] : sender.statistics) {
    if (s.type == "outbound-rtp" && s.values.value("kind", "") == "video")
      Wire::log("自检：发端视频 " +
                keyValues(s.values, {"framesEncoded", "framesSent", "keyFramesEncoded", "pliCount",
                                     "firCount", "nackCount", "packetsSent", "hugeFramesSent",
                                     "qualityLimitationReason"}));
  }
  // The decoder-side counts are read before both connections close, then judged against the
  // sender's stats.
  FrameCounter::Snapshot seen = run->counter->snapshot();
  run->a->close();
  run->b->close();
  // The codec is compared, ignoring case, against the one run() asked for.
  bool codecOk = lower(codec) == (run->hevc ? "video/h265" : "video/h264");
  // To pass, the test needs more than 30 encoded frames and decoded frames within 3 of that, so
  // frames still in flight are allowed for. It also needs at least one key frame, every frame
  // starting with a four-byte start code, more than 50 audio packets and more than 3 packets per
  // video frame. For HEVC a key frame must also carry parameter sets.
  bool ok = codecOk && framesEncoded > 30 && seen.frames >= framesEncoded - 3 && seen.keys > 0 &&
            seen.annexB && audioPackets > 50 && packetsPerFrame > 3 &&
            (!run->hevc || seen.parameterSets);
  finish({{"ok", ok},
          {"codec", codec},
          {"encoder", encoder},
          {"framesEncoded", framesEncoded},
          {"framesDecoded", seen.frames},
          {"keyFrames", seen.keys},
          {"annexB", seen.annexB},
          {"packetsPerFrame", packetsPerFrame},
          {"parameterSets", seen.parameterSets},
          {"audioPacketsReceived", audioPackets},
          {"hevcHardware", DesktopEncoderFactory::hevcHardware()}});
}

// a offers and b answers; each step runs inside the previous step's callback, so the order offer,
// a local, b remote, answer, b local, a remote always holds.
void negotiate(const std::shared_ptr<Run>& run) {
  auto a = run->a, b = run->b;
  a->offer({}, [run, a, b](std::optional<rtc::SessionDescription> offer,
                           std::optional<rtc::RtcError> error) {
    if (!offer) fail("offer：" + describe(error));
    std::string lines;
    std::istringstream in(offer->sdp);
    for (std::string line; std::getline(in, line);) {
      // Logs only the m= and rtpmap lines, with any CR stripped, to show the offered media and
      // codec mappings.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("a=rtpmap", 0) == 0 || line.rfind("m=", 0) == 0)
        lines += (lines.empty() ? "" : ", ") + line;
    }
    Wire::log("自检：offer 里的视频编码 " + lines);
    a->setLocalDescription(*offer, [](auto) {});
    b->setRemoteDescription(*offer, [run, a, b](auto) {
      b->answer({}, [run, a, b](std::optional<rtc::SessionDescription> answer,
                                std::optional<rtc::RtcError> error) {
        if (!answer) fail("answer：" + describe(error));
        b->setLocalDescription(*answer, [](auto) {});
        // Only the copy given to a carries the audio and bitrate hints for automatic quality; b's
        // own local answer stays unhinted.
        rtc::SessionDescription hinted{
            rtc::SdpType::Answer,
            withBitrateHints(withAudioHints(answer->sdp), profile(Quality::automatic))};
        a->setRemoteDescription(hinted, [](std::optional<rtc::RtcError> error) {
          if (error) fail("设 answer：" + describe(error));
        });
      });
    });
  });
}

}  // namespace

// Sets up both peers, the media and the timers, then returns; the verdict comes later on the queue
// and ends the process.
void run(const std::string& codec) {
  auto state = std::make_shared<Run>();
  // Any name other than "h264", ignoring case, picks HEVC: "H264" gives H.264, while "vp8" gives
  // HEVC.
  state->hevc = lower(codec) != "h264";
  if (std::getenv("VORN_SELFTEST_VERBOSE")) rtc::setMinDebugLogLevel(rtc::LogLevel::Verbose);

  state->counter = std::make_shared<FrameCounter>();
  state->audio = CaptureAudioDevice::create();
  state->factory = rtc::VornMakePeerConnectionFactory(
      std::make_shared<DesktopEncoderFactory>(),
      std::make_shared<CountingDecoderFactory>(state->counter), state->audio);
  // Loopback candidates are gathered only with this option off, and the relays pass nothing else.
  state->factory->setOptions({.ignoreLoopbackNetworkAdapter = false});

  rtc::Configuration config;  // Unified plan, max-bundle, no ICE servers.
  auto relayA = std::make_shared<Relay>(), relayB = std::make_shared<Relay>();
  state->a = state->factory->peerConnection(config, {}, relayA);
  state->b = state->factory->peerConnection(config, {}, relayB);
  // fail() exits, so the links below never see a null connection.
  if (!state->a || !state->b) fail("建不了连接");
  relayA->other = state->b;
  relayB->other = state->a;

  auto source = state->factory->videoSource(true);
  auto capturer = std::make_shared<rtc::VideoCapturer>(source);
  auto video = state->a->addTransceiver(state->factory->videoTrack(source, "screen"),
                                        {rtc::RtpTransceiverDirection::SendOnly, {"vorn-video"}});
  if (!video) fail("加不了视频轨道");

  auto capabilities = state->factory->rtpSenderCapabilities(rtc::MediaType::Video).codecs;
  std::string list;
  for (auto& c : capabilities)
    list += (list.empty() ? "" : ", ") + c.name + " " + paramsText(c.parameters);
  Wire::log("自检：可发的视频编码 " + list);
  rtc::RtcError error;
  // Preferences are derived, for the requested codec, from the codecs the sender reports; if they
  // are rejected, the test ends.
  auto prefs = DesktopEncoderFactory::preferences(capabilities, state->hevc);
  if (!rtc::VornSetCodecPreferences(*video, prefs, &error))
    fail("设不了编码偏好：" + error.description);

  state->a->addTransceiver(state->factory->audioTrack(state->factory->audioSource({}), "sound"),
                           {rtc::RtpTransceiverDirection::SendOnly, {"vorn-audio"}});

  // keep() holds these for the rest of the process; the delayed tasks below capture state only
  // weakly.
  keep().insert(keep().end(), {relayA, relayB, state->a, state->b, capturer, source, state});

  auto painter = std::make_shared<PatternPainter>();
  auto tone = std::make_shared<Tone>();
  auto audio = state->audio;
  // Each 33 ms tick, about 30 a second, sends a 1920×1200 picture and 1600 samples, which at 48
  // kHz is 33.3 ms of tone, so the sound keeps pace with the pictures.
  state->timer = queue().every(std::chrono::milliseconds(33), [painter, tone, capturer, audio] {
    // A null picture, which comes when the pool has no free buffer, skips that frame but not its
    // sound.
    if (auto picture = painter->next(1920, 1200))
      capturer->capturer({picture, rtc::uptimeNanoseconds()});
    audio->push(tone->samples(1600));
  });
  keep().push_back(state->timer);

  // Negotiation starts after both transceivers exist, so the offer carries both video and audio.
  negotiate(state);
  std::weak_ptr<Run> weak = state;
  // Sending stops at 6 s; the stats are read 1.5 s later so that frames in flight can arrive.
  queue().after(std::chrono::milliseconds(6000), [weak] {
    if (auto s = weak.lock()) s->timer->cancel();
  });
  queue().after(std::chrono::milliseconds(7500), [weak] {
    auto s = weak.lock();
    if (!s) return;
    // The sender stats are fetched first and captured by value in the receiver callback, so
    // verdict() sees both reports.
    s->a->statistics([s](const rtc::StatsReport& sender) {
      s->b->statistics(
          [s, sender](const rtc::StatsReport& receiver) { verdict(s, sender, receiver); });
    });
  });
}

}  // namespace vorn::SelfTest
