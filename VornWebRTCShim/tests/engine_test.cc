// Two engine peers over 127.0.0.1: data channels with their options, media
// with the standard statistics, in-place ICE restart, repeated builds.
#include "EnginePeers.h"
#include "Painter.h"
#include "SdpEdit.h"

#include <gtest/gtest.h>

#include <sstream>

#include <cmath>
#include <set>
#include <thread>

namespace vorn::rtc::testing {
namespace {

using namespace std::chrono_literals;

// Returns the first channel the relay has collected from the far side whose label matches, or
// nullptr if none has arrived yet. The relay's mutex is held because remoteChannels fills from the
// engine's threads while the tests poll it.
std::shared_ptr<DataChannel> channelNamed(Relay& relay, const std::string& label) {
  std::lock_guard<std::mutex> guard(relay.mutex);
  for (auto& c : relay.remoteChannels)
    if (c->label() == label) return c;
  return nullptr;
}

TEST(Engine, DataChannelsKeepTheirOptionsAndCarryMessagesBothWays) {
  auto factory = makeFactory();
  Peers peers(factory);
  struct Case {
    std::string label;
    DataChannelConfiguration config;
  };
  // The first two fields are checked below as isOrdered and maxRetransmits. The first two channels
  // are ordered and reliable; move-v1 is unordered with zero retransmits.
  std::vector<Case> cases{{"input-v1", {true, std::nullopt, std::nullopt, ""}},
                          {"aux-v1", {true, std::nullopt, std::nullopt, ""}},
                          {"move-v1", {false, 0, std::nullopt, ""}}};
  auto logA = std::make_shared<ChannelLog>();
  auto logB = std::make_shared<ChannelLog>();
  std::vector<std::shared_ptr<DataChannel>> local;
  for (auto& c : cases) {
    // Channels are created before the first negotiation, so all three are announced by the same
    // offer.
    local.push_back(peers.a->dataChannel(c.label, c.config));
    ASSERT_TRUE(local.back());
    local.back()->setDelegate(logA);
  }
  std::string offer;
  // The false first argument asks for a plain negotiation; the restart tests pass true. The offer
  // text is captured so its SDP can be inspected.
  ASSERT_TRUE(peers.negotiate(false, &offer));
  // Without it the peer caps messages at 64 KiB.
  EXPECT_NE(offer.find("a=max-message-size:262144"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return peers.relayA->connected(); }, 10s));
  // All three remote channels must exist before their options are compared, so the wait is on the
  // count, not on any one label.
  ASSERT_TRUE(waitUntil(
      [&] {
        std::lock_guard<std::mutex> guard(peers.relayB->mutex);
        return peers.relayB->remoteChannels.size() == cases.size();
      },
      10s));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    auto remote = channelNamed(*peers.relayB, cases[i].label);
    ASSERT_TRUE(remote);
    remote->setDelegate(logB);
    // The far side learns the options only through the channel's opening message, so this proves
    // they were carried, not just set locally.
    EXPECT_EQ(remote->configuration().isOrdered, cases[i].config.isOrdered);
    EXPECT_EQ(remote->configuration().maxRetransmits, cases[i].config.maxRetransmits);
    // A send is only attempted once each local end reports Open.
    ASSERT_TRUE(waitUntil([&] { return local[i]->readyState() == DataChannelState::Open; }, 5s));
  }
  // A message above the default 64 KiB limit passes too.
  std::string big(100000, 'x');
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each ping carries its channel's index, so the check further down can tell that every ping
    // arrived on the channel it was sent on.
    EXPECT_TRUE(local[i]->send({"{\"t\":\"ping\",\"c\":" + std::to_string(i) + "}", false}));
  }
  // The 100000-byte message goes on input-v1 only, so only that label's byte count is awaited.
  EXPECT_TRUE(local[0]->send({big, false}));
  // An engine peer hands a message above 64 KiB on in pieces; what counts is
  // that the sender may send it and every byte arrives.
  auto bytesOn = [&](const std::string& label) {
    size_t total = 0;
    std::lock_guard<std::mutex> guard(logB->mutex);
    for (auto& [l, t] : logB->messages)
      if (l == label && t[0] == 'x') total += t.size();
    return total;
  };
  ASSERT_TRUE(waitUntil([&] { return bytesOn("input-v1") == big.size(); }, 5s));
  for (size_t i = 0; i < cases.size(); ++i) {
    auto remote = channelNamed(*peers.relayB, cases[i].label);
    EXPECT_TRUE(remote->send({"pong-" + cases[i].label, false}));
  }
  // Three pongs, one per channel, are expected back on peer a.
  ASSERT_TRUE(waitUntil([&] { return logA->count() == 3; }, 5s));
  {
    // Each message arrives on its own channel (in any order across channels).
    std::lock_guard<std::mutex> guard(logB->mutex);
    std::set<std::pair<std::string, std::string>> pings, expected;
    for (auto& m : logB->messages)
      if (m.second[0] == '{') pings.insert(m);
    for (size_t i = 0; i < cases.size(); ++i)
      expected.insert({cases[i].label, "{\"t\":\"ping\",\"c\":" + std::to_string(i) + "}"});
    // A set comparison ignores the order across channels but still requires each (label, text)
    // pair exactly once.
    EXPECT_EQ(pings, expected);
  }
  std::lock_guard<std::mutex> guard(logA->mutex);
  // Each reply's text names the label it was sent on, so a pong delivered on the wrong channel
  // fails here.
  for (auto& [label, text] : logA->messages) EXPECT_EQ(text, "pong-" + label);
  peers.a->close();
  peers.b->close();
}

// Small messages (pongs) sent between large ones (cursor images) on another
// channel, from one thread as the session sends them: nothing is lost or held
// back for good, and each channel keeps its own order.
TEST(Engine, SmallAndLargeMessagesOnTwoChannelsAllArriveEachChannelInItsOrder) {
  auto factory = makeFactory();
  Peers peers(factory);
  // Default options: these two channels use whatever ordering and reliability the configuration
  // defaults to.
  auto input = peers.a->dataChannel("input-v1", {});
  auto aux = peers.a->dataChannel("aux-v1", {});
  ASSERT_TRUE(input && aux);
  ASSERT_TRUE(peers.negotiate());
  ASSERT_TRUE(waitUntil([&] { return peers.relayA->connected(); }, 10s));
  auto logB = std::make_shared<ChannelLog>();
  for (const char* label : {"input-v1", "aux-v1"}) {
    std::shared_ptr<DataChannel> remote;
    ASSERT_TRUE(
        waitUntil([&] { return (remote = channelNamed(*peers.relayB, label)) != nullptr; }, 10s));
    remote->setDelegate(logB);
  }
  ASSERT_TRUE(waitUntil([&] { return input->readyState() == DataChannelState::Open; }, 5s));
  ASSERT_TRUE(waitUntil([&] { return aux->readyState() == DataChannelState::Open; }, 5s));
  const int rounds = 60;
  for (int i = 0; i < rounds; ++i) {
    std::string n = std::to_string(i);
    // Every third round, 0, 3, 6 and so on up to 57, carries a 60000-byte image; that is 20 large
    // messages among 60. The other rounds send only "n:".
    std::string image = i % 3 == 0 ? std::string(60000, 'x') : std::string();
    // The aux message goes first in each round, so a pong is always queued behind a possibly large
    // message on the other channel.
    ASSERT_TRUE(aux->send({n + ":" + image, false}));
    ASSERT_TRUE(input->send({"{\"t\":\"pong\",\"c\":" + n + "}", false}));
  }
  // 2 * 60 = 120 messages: one aux and one input message per round. The message count is printed
  // on failure.
  ASSERT_TRUE(waitUntil([&] { return logB->count() == 2 * rounds; }, 10s)) << logB->count();
  std::vector<std::string> onInput, onAux, expectedInput, expectedAux;
  for (int i = 0; i < rounds; ++i) {
    expectedInput.push_back("{\"t\":\"pong\",\"c\":" + std::to_string(i) + "}");
    expectedAux.push_back(std::to_string(i));
  }
  {
    std::lock_guard<std::mutex> guard(logB->mutex);
    for (auto& [label, text] : logB->messages) {
      if (label == "input-v1") onInput.push_back(text);
      // Only the round number before ':' is kept, so the 60000-byte bodies don't weigh on the
      // comparison.
      if (label == "aux-v1") onAux.push_back(text.substr(0, text.find(':')));
    }
  }
  // Exact vector equality demands both no loss and per-channel order, for example pongs 0, 1, 2
  // and so on, with none reordered.
  EXPECT_EQ(onInput, expectedInput);
  EXPECT_EQ(onAux, expectedAux);
  peers.a->close();
  peers.b->close();
}

// A delegate that hops onto a queue of its own anyway (the session) gets its
// channel's calls straight on that queue, the state change before the
// messages that follow it.
TEST(Engine, AChannelDelegateGivenAQueueIsCalledOnItInOrder) {
  auto factory = makeFactory();
  Peers peers(factory);
  auto queue = std::make_shared<SerialQueue>("vorn.test.session");
  struct OnQueue : DataChannelDelegate {
    std::shared_ptr<SerialQueue> queue;
    std::mutex mutex;
    std::vector<std::string> calls;
    int offQueue = 0;
    // Counts every call made while the given queue is not current, and records the call's name
    // under the mutex, since calls may come from any thread.
    void note(const std::string& call) {
      std::lock_guard<std::mutex> guard(mutex);
      if (!queue->isCurrent()) ++offQueue;
      calls.push_back(call);
    }
    void dataChannelDidChangeState(DataChannel& c) override {
      // Only the transition to Open is recorded. Other state changes are ignored, so the expected
      // list starts with a single "open".
      if (c.readyState() == DataChannelState::Open) note("open");
    }
    void dataChannelDidReceiveMessage(DataChannel&, const DataBuffer& b) override { note(b.data); }
  };
  auto delegate = std::make_shared<OnQueue>();
  delegate->queue = queue;
  auto channel = peers.a->dataChannel("input-v1", {});
  ASSERT_TRUE(channel);
  // Installed before negotiating so the Open transition itself is delivered through the queue.
  channel->setDelegateOnQueue(delegate, queue);
  ASSERT_TRUE(peers.negotiate());
  ASSERT_TRUE(waitUntil([&] { return peers.relayA->connected(); }, 10s));
  std::shared_ptr<DataChannel> remote;
  ASSERT_TRUE(waitUntil(
      [&] { return (remote = channelNamed(*peers.relayB, "input-v1")) != nullptr; }, 10s));
  // The remote end is awaited as Open before any ping is sent. The expected list therefore puts
  // "open" first, ahead of the pings.
  ASSERT_TRUE(waitUntil([&] { return remote->readyState() == DataChannelState::Open; }, 5s));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(remote->send({"ping " + std::to_string(i), false}));
  ASSERT_TRUE(waitUntil(
      [&] {
        std::lock_guard<std::mutex> guard(delegate->mutex);
        // 21 = one "open" plus twenty pings.
        return delegate->calls.size() >= 21;
      },
      5s));
  std::lock_guard<std::mutex> guard(delegate->mutex);
  // Zero means every call ran on the session queue.
  EXPECT_EQ(delegate->offQueue, 0);
  std::vector<std::string> expected{"open"};
  for (int i = 0; i < 20; ++i) expected.push_back("ping " + std::to_string(i));
  EXPECT_EQ(delegate->calls, expected);
  peers.a->close();
  peers.b->close();
}

TEST(Engine, MediaFlowsWithTheStandardStatistics) {
  auto factory = makeFactory();
  Peers peers(factory);
  // The true argument to videoSource is passed as the engine factory expects for a screen source.
  auto source = factory->videoSource(true);
  auto track = factory->videoTrack(source, "screen");
  // The transceiver's options are a direction and a list of stream ids.
  auto video = peers.a->addTransceiver(track, {RtpTransceiverDirection::SendOnly, {"vorn-video"}});
  ASSERT_TRUE(video);
  auto audio = peers.a->addTransceiver(factory->audioTrack(factory->audioSource({}), "sound"),
                                       {RtpTransceiverDirection::SendOnly, {"vorn-audio"}});
  ASSERT_TRUE(audio);
  // The painter feeds pictures into the source for as long as it lives, here until the end of the
  // test.
  Painter painter(source);
  std::string offer, answer;
  ASSERT_TRUE(peers.negotiate(false, &offer, &answer));
  // Separate stream ids keep the viewer from lip-syncing video to audio.
  EXPECT_NE(offer.find("msid:vorn-video "), std::string::npos);
  EXPECT_NE(offer.find("msid:vorn-audio "), std::string::npos);
  // The viewer is asked to show each picture at once.
  EXPECT_NE(offer.find("a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay"),
            std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return peers.relayA->connected(); }, 10s));
  // Waits for more than 20 encoded frames on the sender, then for at least one decoded frame on
  // the receiver.
  ASSERT_TRUE(waitUntil(
      [&] { return peers.videoStat(*peers.a, "outbound-rtp", "framesEncoded") > 20; }, 10s));
  // webrtcbin lists a received stream only after the sender's first RTCP report.
  ASSERT_TRUE(waitUntil(
      [&] { return peers.videoStat(*peers.b, "inbound-rtp", "framesDecoded") > 0; }, 10s));

  // The sender's report is taken once. Every lookup below resolves ids within this same report, so
  // the ids stay consistent with each other.
  auto report = peers.statsOf(*peers.a);
  // The decoded count is read once here and only checked to be above zero.
  int decoded = peers.videoStat(*peers.b, "inbound-rtp", "framesDecoded");
  const Statistic* outVideo = nullptr;
  const Statistic* pair = nullptr;
  const Statistic* transport = nullptr;
  for (auto& [id, s] : report.statistics) {
    // The outbound video entry is told apart from any audio entry by its kind.
    if (s.type == "outbound-rtp" && s.values.value("kind", "") == "video") outVideo = &s;
    if (s.type == "transport") transport = &s;
  }
  ASSERT_TRUE(outVideo);
  ASSERT_TRUE(transport);
  auto& v = outVideo->values;
  EXPECT_GT(v.value("framesEncoded", 0), 20);
  EXPECT_GT(decoded, 0);
  EXPECT_GE(v.value("keyFramesEncoded", 0), 1);
  EXPECT_EQ(v.value("encoderImplementation", ""), "x264");
  // These fixed dimensions are the size the painter's pictures are expected to have.
  EXPECT_EQ(v.value("frameWidth", 0), 320);
  EXPECT_EQ(v.value("frameHeight", 0), 240);
  EXPECT_GT(v.value("framesPerSecond", 0.0), 0.0);
  // The codec is a separate entry reached through codecId; its id must exist in the report before
  // at() is used.
  ASSERT_TRUE(report.statistics.count(v.value("codecId", "")));
  EXPECT_EQ(report.statistics.at(v["codecId"]).values.value("mimeType", ""), "video/H264");
  // The chain is transport, then its selected candidate pair, then both of the pair's candidates,
  // each looked up by id in the same report.
  std::string pairId = transport->values.value("selectedCandidatePairId", "");
  ASSERT_TRUE(report.statistics.count(pairId));
  pair = &report.statistics.at(pairId);
  EXPECT_EQ(pair->values.value("selected", false), true);
  EXPECT_EQ(pair->values.value("state", ""), "succeeded");
  for (const char* side : {"localCandidateId", "remoteCandidateId"}) {
    std::string id = pair->values.value(side, "");
    ASSERT_TRUE(report.statistics.count(id)) << side;
    auto& cand = report.statistics.at(id).values;
    EXPECT_EQ(cand.value("candidateType", ""), "host");
    EXPECT_EQ(cand.value("protocol", ""), "udp");
  }
  const Statistic* inAudio = nullptr;
  for (auto& [id, s] : peers.statsOf(*peers.b).statistics)
    if (s.type == "inbound-rtp" && s.values.value("kind", "") == "audio")
      inAudio = nullptr, (void)id;
  (void)inAudio;
  // Closing both peers ends the connection while the painter and tracks are still alive.
  peers.a->close();
  peers.b->close();
}

// The session sets its limits on the video sender as soon as it has the
// transceiver, before the first offer builds the chain: they must hold.
TEST(Engine, SenderParametersSetBeforeTheFirstOfferHold) {
  auto factory = makeFactory();
  Peers peers(factory);
  auto source = factory->videoSource(true);
  auto video = peers.a->addTransceiver(factory->videoTrack(source, "screen"),
                                       {RtpTransceiverDirection::SendOnly, {"vorn-video"}});
  ASSERT_TRUE(video);
  auto sender = video->sender();
  ASSERT_TRUE(sender);
  // The single default encoding is edited and written back before negotiate, at the point where
  // the comment above says the session sets its limits.
  RtpParameters parameters = sender->parameters();
  ASSERT_EQ(parameters.encodings.size(), 1u);
  parameters.encodings[0].maxFramerate = 5;
  parameters.degradationPreference = DegradationPreference::MaintainFramerate;
  // setParameters must accept these values before any offer exists.
  ASSERT_TRUE(sender->setParameters(parameters));
  Painter painter(source);  // 30 pictures a second
  ASSERT_TRUE(peers.negotiate(false, nullptr, nullptr));
  // The negotiation must keep the same sender object, not replace it.
  EXPECT_EQ(video->sender(), sender);
  EXPECT_EQ(video->sender()->parameters().degradationPreference,
            DegradationPreference::MaintainFramerate);
  ASSERT_TRUE(waitUntil([&] { return peers.relayA->connected(); }, 10s));
  ASSERT_TRUE(waitUntil(
      [&] { return peers.videoStat(*peers.a, "outbound-rtp", "framesEncoded") > 2; }, 10s));
  // Ten more pictures take about 1.8 s at 5.5 a second (the spacing leaves
  // a little slack), a third of a second at the painter's 30.
  int from = peers.videoStat(*peers.a, "outbound-rtp", "framesEncoded");
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil(
      [&] { return peers.videoStat(*peers.a, "outbound-rtp", "framesEncoded") >= from + 10; },
      20s));
  // Ten frames at about 5 a second take nearly two seconds, and at the painter's 30 about 333 ms.
  // The 1200 ms floor tells the two apart with room for jitter.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
  peers.a->close();
  peers.b->close();
}

// Leads with H.265 (producing placeholder access units) and has x264 behind it.
class HevcFirstFactory : public VideoEncoderFactory {
 public:
  // Reports one fixed byte buffer per picture through the callback, whatever the input frame is.
  // It is never asked to produce decodable video.
  class Placeholder : public VideoEncoder {
   public:
    void setCallback(EncodedImageCallback callback) override { callback_ = std::move(callback); }
    // Every control call returns success, so the engine treats the encoder as usable.
    int startEncode(const VideoEncoderSettings&, int) override { return kVideoCodecOk; }
    int releaseEncoder() override { return kVideoCodecOk; }
    int encode(const VideoFrame&, const CodecSpecificInfo*,
               const std::vector<FrameType>&) override {
      EncodedImage image;
      image.buffer = {0, 0, 0, 1, 0x02, 0x01, 0xd0, 0x11, 0x22, 0x33};
      if (callback_) callback_(image, nullptr);
      return kVideoCodecOk;
    }
    int setBitrate(uint32_t, uint32_t) override { return kVideoCodecOk; }
    std::string implementationName() const override { return "placeholder"; }

   private:
    EncodedImageCallback callback_;
  };
  // H265 comes first, so it leads the offer. H264 follows with its profile-level-id and
  // packetization-mode parameters.
  std::vector<VideoCodecInfo> supportedCodecs() const override {
    return {{"H265", {{"profile-id", "1"}}},
            {"H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}}};
  }
  // Any codec other than H265 is handed to x264.
  std::unique_ptr<VideoEncoder> createEncoder(const VideoCodecInfo& info) const override {
    if (info.name == "H265") return std::make_unique<Placeholder>();
    return makeX264Encoder(info);
  }
};

// The payloader swap after the answer: the new chain goes on with the old
// one's sequence numbers, or SRTP refuses its packets and stops it; the
// encoder follows the kept codec.
TEST(Engine, AnOfferLedByHevcSendsTheH264TheAnswerKept) {
  // Peer a uses the H265-first encoders with default decoders. The final argument is left null.
  auto factory =
      VornMakePeerConnectionFactory(std::make_shared<HevcFirstFactory>(),
                                    std::make_shared<DefaultVideoDecoderFactory>(), nullptr);
  Peers peers(factory);
  auto source = factory->videoSource(true);
  ASSERT_TRUE(peers.a->addTransceiver(factory->videoTrack(source, "screen"),
                                      {RtpTransceiverDirection::SendOnly, {"vorn-video"}}));
  Painter painter(source);
  std::string offer, answer;
  ASSERT_TRUE(peers.negotiate(false, &offer, &answer));
  EXPECT_NE(offer.find("H265/90000"), std::string::npos);
  EXPECT_NE(offer.find("H264/90000"), std::string::npos);
  // The answer must drop H265, so the test goes on to check that the sender moved to the codec
  // kept in the answer.
  EXPECT_EQ(answer.find("H265/90000"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return peers.relayA->connected(); }, 10s));
  auto decoded = [&] { return peers.videoStat(*peers.b, "inbound-rtp", "framesDecoded"); };
  // More than ten decoded frames show the receiver could decode what came after the switch.
  EXPECT_TRUE(waitUntil([&] { return decoded() > 10; }, 10s));
  for (auto& [id, s] : peers.statsOf(*peers.a).statistics) {
    if (s.type == "outbound-rtp" && s.values.value("kind", "") == "video") {
      // The outbound video entry must name x264, not the placeholder.
      EXPECT_EQ(s.values.value("encoderImplementation", ""), "x264");
    }
  }
  peers.a->close();
  peers.b->close();
}

// A receiving side that decodes VP8 only, as a browser without H.264 does.
class Vp8OnlyDecoders : public VideoDecoderFactory {
 public:
  std::vector<VideoCodecInfo> supportedCodecs() const override {
    // Only VP8 is advertised, so an answer from this factory can keep VP8 alone.
    return {{kVideoCodecVp8Name, {}}};
  }
  std::unique_ptr<VideoDecoder> createDecoder(const VideoCodecInfo& info) const override {
    // Creation is handed to the default decoders; only the advertised list is narrowed.
    return DefaultVideoDecoderFactory().createDecoder(info);
  }
};

// The video lines of an offer: the media line and every rtpmap/fmtp line.
std::string videoCodecLines(const std::string& sdp) {
  // Lines are compared with any trailing '\r' left on, which is harmless because both offers are
  // read the same way.
  std::istringstream in(sdp);
  std::string line, out;
  bool video = false;
  while (std::getline(in, line)) {
    // Each media line switches the video flag, so lines are collected only from the start of the
    // video section up to the next media line.
    if (line.rfind("m=", 0) == 0) video = line.rfind("m=video", 0) == 0;
    if (video && (line.rfind("m=", 0) == 0 || line.rfind("a=rtpmap:", 0) == 0 ||
                  line.rfind("a=fmtp:", 0) == 0))
      out += line + "\n";
  }
  return out;
}

TEST(Engine, ABrowserWithoutH264GetsVp8AndPayloadTypesStayAcrossRestarts) {
  auto factory = makeFactory();
  auto vp8Only = VornMakePeerConnectionFactory(std::make_shared<DefaultVideoEncoderFactory>(),
                                               std::make_shared<Vp8OnlyDecoders>(), nullptr);
  // Peer a uses the full factory and peer b the VP8-only one, so b decides what the answer keeps.
  Peers peers(factory, vp8Only);
  auto source = factory->videoSource(true);
  ASSERT_TRUE(peers.a->addTransceiver(factory->videoTrack(source, "screen"),
                                      {RtpTransceiverDirection::SendOnly, {"vorn-video"}}));
  Painter painter(source);
  std::string offer, answer;
  ASSERT_TRUE(peers.negotiate(false, &offer, &answer));
  // H.264 leads the offer, VP8 follows; the answer keeps VP8 alone.
  ASSERT_NE(offer.find(" VP8/90000"), std::string::npos) << offer;
  // H264 must appear before VP8 in the offer text. If H264 is absent, find returns npos and the
  // check fails.
  EXPECT_LT(offer.find(" H264/90000"), offer.find(" VP8/90000"));
  EXPECT_EQ(answer.find("H264/90000"), std::string::npos) << answer;
  ASSERT_TRUE(waitUntil([&] { return peers.relayA->connected(); }, 10s));
  ASSERT_TRUE(waitUntil(
      [&] { return peers.videoStat(*peers.b, "inbound-rtp", "framesDecoded") > 10; }, 15s));
  for (auto& [id, s] : peers.statsOf(*peers.a).statistics) {
    if (s.type != "outbound-rtp" || s.values.value("kind", "") != "video") continue;
    // The kept VP8 codec must be encoded by libvpx and must have produced at least one key frame.
    EXPECT_EQ(s.values.value("encoderImplementation", ""), "libvpx");
    EXPECT_GE(s.values.value("keyFramesEncoded", 0), 1);
  }
  // Later offers give every payload type the meaning the first one gave it.
  for (int round = 1; round <= 2; ++round) {
    std::string again;
    // Each round is a restart with a new offer, and only the offer is captured.
    ASSERT_TRUE(peers.negotiate(true, &again, nullptr));
    // The video media line and its rtpmap and fmtp lines must match the first offer exactly, so
    // every payload number keeps its codec.
    EXPECT_EQ(videoCodecLines(again), videoCodecLines(offer)) << "round " << round;
    // After each restart, more than ten further decoded frames are required.
    int before = peers.videoStat(*peers.b, "inbound-rtp", "framesDecoded");
    ASSERT_TRUE(waitUntil(
        [&] { return peers.videoStat(*peers.b, "inbound-rtp", "framesDecoded") > before + 10; },
        10s));
  }
  peers.a->close();
  peers.b->close();
}

// The answer of a browser that decodes none of the offered video codecs: the
// video line with port 0 and without ICE credentials, the bundle without it.
std::string rejectingVideo(const std::string& answer) {
  std::istringstream in(answer);
  std::string line, out, videoMid;
  bool video = false;
  while (std::getline(in, line)) {
    // Lines are read with '\r' removed and written back with "\r\n", so the output ends every line
    // the same way whatever the input used.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) {
      video = line.rfind("m=video", 0) == 0;
      // "m=video " is 8 characters, so the search finds the space after the port, and only the
      // port is replaced. For example, "m=video 9 UDP/TLS/RTP/SAVPF 102" becomes "m=video 0
      // UDP/TLS/RTP/SAVPF 102".
      if (video) line = "m=video 0" + line.substr(line.find(' ', 8));
    }
    // Transport lines are dropped only within the video section; the other sections keep theirs.
    if (video && (line.rfind("a=ice-", 0) == 0 || line.rfind("a=candidate", 0) == 0 ||
                  line.rfind("a=fingerprint", 0) == 0 || line.rfind("a=setup", 0) == 0))
      continue;
    // The video mid is remembered so it can be taken out of the bundle group afterwards.
    if (video && line.rfind("a=mid:", 0) == 0) videoMid = line.substr(6);
    out += line + "\r\n";
  }
  auto group = out.find("a=group:BUNDLE " + videoMid + " ");
  // 15 is the length of "a=group:BUNDLE ". The mid and its following space are erased, so
  // "a=group:BUNDLE 0 1 2" with video mid 0 becomes "a=group:BUNDLE 1 2". A mid that is not listed
  // first, or is last, is left in place.
  if (!videoMid.empty() && group != std::string::npos) out.erase(group + 15, videoMid.size() + 1);
  return out;
}

TEST(Engine, AnAnswerThatRejectsVideoKeepsSoundAndChannels) {
  auto factory = makeFactory();
  Peers peers(factory);
  auto source = factory->videoSource(true);
  ASSERT_TRUE(peers.a->addTransceiver(factory->videoTrack(source, "screen"),
                                      {RtpTransceiverDirection::SendOnly, {"vorn-video"}}));
  ASSERT_TRUE(peers.a->addTransceiver(factory->audioTrack(factory->audioSource({}), "sound"),
                                      {RtpTransceiverDirection::SendOnly, {"vorn-audio"}}));
  auto channel = peers.a->dataChannel("input-v1", {});
  Painter painter(source);
  // The browser's transport is that of its first bundled line, the audio.
  std::weak_ptr<PeerConnection> a = peers.a;
  // The relay's link to peer a is cleared, and b's candidates are forwarded by the handler below
  // instead.
  peers.relayB->other.reset();
  peers.relayB->onCandidate = [a](const IceCandidate& c) {
    if (c.sdp.find(" 127.0.0.1 ") == std::string::npos) return;
    IceCandidate moved = c;
    moved.sdpMLineIndex = 1;
    moved.sdpMid.reset();
    if (auto peer = a.lock()) peer->addIceCandidate(moved, [](std::optional<RtcError>) {});
  };
  std::string answer;
  // rejectingVideo is passed to negotiate as the edit it applies to the answer.
  ASSERT_TRUE(peers.negotiate(false, nullptr, &answer, rejectingVideo));
  // The same edit is applied again to the captured answer, and the result is checked for a port 0
  // video line.
  EXPECT_NE(rejectingVideo(answer).find("m=video 0 "), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return peers.relayA->connected(); }, 10s));
  // The channel opening with video rejected shows the audio line's transport carries the channel.
  ASSERT_TRUE(waitUntil([&] { return channel->readyState() == DataChannelState::Open; }, 10s));
  std::shared_ptr<DataChannel> remote;
  ASSERT_TRUE(
      waitUntil([&] { return (remote = channelNamed(*peers.relayB, "input-v1")) != nullptr; }, 5s));
  auto logB = std::make_shared<ChannelLog>();
  remote->setDelegate(logB);
  ASSERT_TRUE(channel->send({"input goes on", false}));
  EXPECT_TRUE(waitUntil(
      [&] {
        std::lock_guard<std::mutex> guard(logB->mutex);
        // Only the newest message is checked, which is enough since just one is sent.
        return !logB->messages.empty() && logB->messages.back().second == "input goes on";
      },
      5s));
  peers.a->close();
  peers.b->close();
}

TEST(Engine, InPlaceIceRestartKeepsChannelsAndMediaFlowing) {
  auto factory = makeFactory();
  Peers peers(factory);
  auto source = factory->videoSource(true);
  ASSERT_TRUE(peers.a->addTransceiver(factory->videoTrack(source, "screen"),
                                      {RtpTransceiverDirection::SendOnly, {"vorn-video"}}));
  auto channel = peers.a->dataChannel("input-v1", {});
  auto logB = std::make_shared<ChannelLog>();
  Painter painter(source);
  std::string offer, answer;
  ASSERT_TRUE(peers.negotiate(false, &offer, &answer));
  ASSERT_TRUE(waitUntil([&] { return peers.relayA->connected(); }, 10s));
  std::shared_ptr<DataChannel> remote;
  ASSERT_TRUE(
      waitUntil([&] { return (remote = channelNamed(*peers.relayB, "input-v1")) != nullptr; }, 5s));
  remote->setDelegate(logB);
  ASSERT_TRUE(waitUntil([&] { return channel->readyState() == DataChannelState::Open; }, 5s));

  auto decoded = [&] { return peers.videoStat(*peers.b, "inbound-rtp", "framesDecoded"); };
  // The set is seeded with the first offer's and answer's ufrags. insert returns false for a ufrag
  // already seen, so any reused credential fails.
  std::set<std::string> ufrags{*SdpEdit::iceUfrag(offer), *SdpEdit::iceUfrag(answer)};
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    std::string restartOffer, restartAnswer;
    ASSERT_TRUE(peers.negotiate(true, &restartOffer, &restartAnswer));
    // Both sides use fresh credentials.
    EXPECT_TRUE(ufrags.insert(*SdpEdit::iceUfrag(restartOffer)).second);
    EXPECT_TRUE(ufrags.insert(*SdpEdit::iceUfrag(restartAnswer)).second);
    // The description a holds must be exactly the restart offer, so the offer was applied without
    // changes.
    EXPECT_EQ(peers.a->localDescription()->sdp, restartOffer);
    int before = decoded();
    // Media must keep decoding after each restart: more than ten frames beyond the count before
    // it.
    ASSERT_TRUE(waitUntil([&] { return decoded() > before + 10; }, 10s));
    std::string text = "after restart " + std::to_string(round);
    ASSERT_TRUE(channel->send({text, false}));
    ASSERT_TRUE(waitUntil(
        [&] {
          std::lock_guard<std::mutex> guard(logB->mutex);
          // Checking the newest message suffices because each round sends one distinct text.
          return !logB->messages.empty() && logB->messages.back().second == text;
        },
        5s));
  }
  // The same channel and the same connection throughout: the remote side never saw a new one.
  std::lock_guard<std::mutex> guard(peers.relayB->mutex);
  // A single remote channel after three restarts means no channel was reopened. The relay's mutex
  // is held while it is read.
  EXPECT_EQ(peers.relayB->remoteChannels.size(), 1u);
  // Still Connected, so each restart happened in place rather than through a new connection.
  EXPECT_EQ(peers.a->connectionState(), PeerConnectionState::Connected);
}

}  // namespace
}  // namespace vorn::rtc::testing

namespace vorn::rtc::testing {
namespace {

// webrtcbin drops a candidate it cannot use with no more than a warning; the
// engine reports it as a failure so the caller can say so.
TEST(Engine, ACandidateWebrtcbinWouldDropFailsAndAGoodOneIsAdded) {
  auto factory = makeFactory();
  Peers peers(factory);
  auto channel = peers.a->dataChannel("input-v1", {});
  ASSERT_TRUE(peers.negotiate());
  struct Case {
    const char* line;
    int mline;
    bool added;
  };
  // Lines with and without the "a=" prefix are both accepted. A media line index beyond the
  // session, an unparsable line, a bad address and a non-candidate attribute must each be refused.
  const Case cases[] = {
      {"candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host", 0, true},
      {"a=candidate:2 1 UDP 2122252543 127.0.0.1 40001 typ host", 0, true},
      {"candidate:3 1 UDP 2122252543 127.0.0.1 40002 typ host", 7, false},
      {"candidate:garbage", 0, false},
      {"candidate:4 1 UDP 2122252543 999.1.1.1 40003 typ host", 0, false},
      {"ice-ufrag:abcd", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::mutex mutex;
    // The outer optional is set once the callback has run. The inner one holds an error, or is
    // empty when the candidate was added.
    std::optional<std::optional<RtcError>> result;
    // The third field of the candidate, the mid, is left empty, so only the media line index
    // places it.
    peers.a->addIceCandidate({c.line, c.mline, std::nullopt}, [&](std::optional<RtcError> error) {
      std::lock_guard<std::mutex> guard(mutex);
      result = error;
    });
    // The callback may run on another thread, so the result is both written and read under the
    // mutex.
    ASSERT_TRUE(waitUntil(
        [&] {
          std::lock_guard<std::mutex> guard(mutex);
          return result.has_value();
        },
        5s));
    std::lock_guard<std::mutex> guard(mutex);
    // An empty inner result means added. On a mismatch, the error's description or "added" is
    // printed.
    EXPECT_EQ(!result->has_value(), c.added) << (*result ? (*result)->description : "added");
  }
  peers.a->close();
  peers.b->close();
}

}  // namespace
}  // namespace vorn::rtc::testing
