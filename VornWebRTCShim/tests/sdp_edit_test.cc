#include "SdpEdit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

namespace vorn::rtc {
namespace {

const std::string kOffer =
    "v=0\r\n"
    "o=- 1 0 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
    "a=ice-ufrag:old\r\n"
    "a=ice-pwd:oldpwd\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=rtcp-fb:96 nack\r\n"
    "a=rtcp-fb:96 nack pli\r\n"
    "a=fmtp:96 packetization-mode=1\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "a=rtpmap:111 OPUS/48000/2\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=sctp-port:5000\r\n";

TEST(SdpEdit, AnOfferAfterNegotiationKeepsTheAnswersPayloadAsThePrimary) {
  // A new offer on a negotiated connection: the codec kept the answer's
  // payload 98 and retransmission took 96.
  const std::string reoffer =
      "v=0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 98 96\r\n"
      "a=rtpmap:98 H264/90000\r\n"
      "a=rtcp-fb:98 nack pli\r\n"
      "a=fmtp:98 packetization-mode=1\r\n"
      "a=rtpmap:96 rtx/90000\r\n"
      "a=fmtp:96 apt=98\r\n";
  ASSERT_EQ(SdpEdit::videoPayloadNamed(reoffer, "h264"), 98);
  EXPECT_EQ(SdpEdit::videoPayloadNamed(reoffer, "H265"), std::nullopt);
  EXPECT_EQ(SdpEdit::videoPayloadNamed(kOffer, "H264"), 96);

  VideoCodecInfo primary{"H264", {{"profile-level-id", "640034"}, {"packetization-mode", "1"}}};
  VideoCodecInfo base{"H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}};
  std::string out = SdpEdit::withVideoCodecs(reoffer, 98, primary, {base});
  // The retransmission payload keeps its link to the codec.
  EXPECT_NE(out.find("a=fmtp:96 apt=98\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("a=fmtp:98 packetization-mode=1;profile-level-id=640034\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("m=video 9 UDP/TLS/RTP/SAVPF 98 97 96 99\r\n"), std::string::npos) << out;
}

TEST(SdpEdit, ExtraCodecsFollowThePrimaryWithTheirOwnPayloadsFeedbackAndRetransmission) {
  VideoCodecInfo primary{"H264", {{"profile-level-id", "640034"}, {"packetization-mode", "1"}}};
  VideoCodecInfo base{"H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}};
  std::string out = SdpEdit::withVideoCodecs(kOffer, 96, primary, {base});
  EXPECT_NE(out.find("m=video 9 UDP/TLS/RTP/SAVPF 96 98 97 99\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("a=fmtp:96 packetization-mode=1;profile-level-id=640034\r\n"),
            std::string::npos);
  EXPECT_NE(out.find("a=rtpmap:98 H264/90000\r\na=fmtp:98 packetization-mode=1;profile-level-id="
                     "42e01f\r\na=rtcp-fb:98 nack\r\na=rtcp-fb:98 nack pli\r\na=rtpmap:99 "
                     "rtx/90000\r\na=fmtp:99 apt=98\r\nm=audio"),
            std::string::npos)
      << out;
}

TEST(SdpEdit, ChosenCodecIsTheAnswersFirstVideoPayloadWithTheOffersParameters) {
  struct Case {
    std::string answerMline;
    std::optional<int> payload;
  };
  std::vector<Case> cases{{"m=video 9 UDP/TLS/RTP/SAVPF 98 96", 98},
                          {"m=video 9 UDP/TLS/RTP/SAVPF 97 96", 96},
                          {"m=video 0 UDP/TLS/RTP/SAVPF 96", std::nullopt}};
  std::string offer =
      SdpEdit::withVideoCodecs(kOffer, 96, {"H264", {{"profile-level-id", "640034"}}},
                               {{"H264", {{"profile-level-id", "42e01f"}}}});
  for (auto& c : cases) {
    std::string answer = "v=0\r\n" + c.answerMline +
                         "\r\na=rtpmap:96 H264/90000\r\na=rtpmap:97 rtx/90000\r\na=rtpmap:98 "
                         "H264/90000\r\na=fmtp:98 x-google-start-bitrate=1000\r\n";
    auto chosen = SdpEdit::chosenVideoCodec(offer, answer);
    ASSERT_EQ(chosen.has_value(), c.payload.has_value()) << c.answerMline;
    if (!chosen) continue;
    EXPECT_EQ(chosen->payloadType, *c.payload);
    EXPECT_EQ(chosen->info.parameters.at("profile-level-id"),
              *c.payload == 98 ? "42e01f" : "640034");
  }
}

TEST(SdpEdit, IceCredentialsAndMessageSize) {
  std::string out = SdpEdit::withIceCredentials(kOffer, "newu", "newp");
  EXPECT_EQ(SdpEdit::iceUfrag(out), "newu");
  EXPECT_NE(out.find("a=ice-pwd:newp\r\n"), std::string::npos);
  out = SdpEdit::withMaxMessageSize(out, 262144);
  EXPECT_NE(out.find("a=sctp-port:5000\r\na=max-message-size:262144\r\n"), std::string::npos);
  EXPECT_EQ(SdpEdit::withMaxMessageSize(out, 1), out);
  auto [u1, p1] = SdpEdit::freshIceCredentials();
  auto [u2, p2] = SdpEdit::freshIceCredentials();
  EXPECT_NE(u1, u2);
  EXPECT_GE(u1.size(), 4u);
  EXPECT_GE(p1.size(), 22u);
}

TEST(SdpEdit, AnswerKeepsOnlyDecodableVideoCodecsAndTheirRetransmission) {
  std::string offer = SdpEdit::withVideoCodecs(kOffer, 96, {"H264", {}}, {});
  offer += "a=rtpmap:100 VP8/90000\r\n";
  std::string out = SdpEdit::withVideoCodecsNamed(
      "m=video 9 RTP/SAVPF 96 100 97 101\r\na=rtpmap:96 H264/90000\r\na=rtpmap:100 "
      "VP8/90000\r\na=rtcp-fb:100 nack\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 "
      "apt=96\r\na=rtpmap:101 "
      "rtx/90000\r\na=fmtp:101 apt=100\r\n",
      {"H264"});
  EXPECT_EQ(
      out,
      "m=video 9 RTP/SAVPF 96 97\r\na=rtpmap:96 H264/90000\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 "
      "apt=96\r\n");
}

// What each video payload type of an SDP means: "H264 profile-level-id=…",
// "VP8", or "rtx→<meaning of apt>".
std::map<int, std::string> videoMeanings(const std::string& sdp) {
  std::map<int, std::string> names, params, meanings;
  std::map<int, int> apt;
  std::istringstream in(sdp);
  std::string line;
  bool video = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) video = line.rfind("m=video", 0) == 0;
    if (!video) continue;
    int pt = 0;
    char text[200] = {};
    if (sscanf(line.c_str(), "a=rtpmap:%d %199[^/]", &pt, text) == 2) names[pt] = text;
    if (sscanf(line.c_str(), "a=fmtp:%d %199s", &pt, text) == 2) {
      auto p = SdpEdit::parseParameters(text);
      if (p.count("apt")) apt[pt] = std::stoi(p["apt"]);
      params[pt] = p.count("profile-level-id") ? p["profile-level-id"] : "";
    }
  }
  for (auto& [pt, name] : names)
    if (name != "rtx") meanings[pt] = name + " " + params[pt];
  for (auto& [pt, of] : apt) meanings[pt] = "rtx→" + meanings[of];
  return meanings;
}

TEST(SdpEdit, PayloadTypesKeepTheirMeaningAcrossEveryOffer) {
  std::vector<VideoCodecInfo> codecs{
      {"H264", {{"profile-level-id", "640034"}, {"packetization-mode", "1"}}},
      {"H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}},
      {"H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "0"}}},
      {"VP8", {}}};
  auto table = SdpEdit::videoPayloadTable(codecs, {111});
  // Offers as webrtcbin writes them: one codec under the number its
  // payloader has (the first offer's, or what an answer chose), and a
  // retransmission payload it numbers by itself.
  struct Case {
    const char* what;
    int pt, rtx;
    std::string codec, fmtp;
  };
  std::vector<Case> cases{
      {"first offer", 96, 97, "H264", "packetization-mode=1;profile-level-id=640034"},
      {"ICE restart after the answer kept 42e01f", 98, 96, "H264",
       "packetization-mode=1;profile-level-id=42e01f"},
      {"ICE restart after the answer kept VP8", 102, 96, "VP8", ""},
      {"rebuild", 96, 97, "H264", "packetization-mode=1;profile-level-id=640034"},
  };
  std::map<int, std::string> seen;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = std::to_string(c.pt), r = std::to_string(c.rtx);
    std::string offer = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF " + p + " " + r +
                        "\r\na=mid:video0\r\na=rtpmap:" + p + " " + c.codec + "/90000\r\n" +
                        "a=rtcp-fb:" + p + " nack pli\r\n" +
                        (c.fmtp.empty() ? "" : "a=fmtp:" + p + " " + c.fmtp + "\r\n") +
                        "a=rtpmap:" + r + " rtx/90000\r\na=fmtp:" + r + " apt=" + p +
                        "\r\na=ssrc:1 cname:x\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                        "a=rtpmap:111 OPUS/48000/2\r\n";
    std::string out = SdpEdit::withVideoPayloadTable(offer, table);
    auto meanings = videoMeanings(out);
    EXPECT_EQ(meanings.size(), 8u) << out;
    for (auto& [pt, meaning] : meanings) {
      auto [it, fresh] = seen.emplace(pt, meaning);
      EXPECT_EQ(it->second, meaning) << "payload " << pt << " changed its meaning\n" << out;
      EXPECT_NE(pt, 111);
    }
    // The codec webrtcbin sends keeps the number it sends under.
    EXPECT_EQ(meanings[c.pt].rfind(c.codec, 0), 0u) << out;
    EXPECT_NE(
        out.find("a=rtcp-fb:" + std::to_string(table.entries.back().payloadType) + " nack pli\r\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("a=ssrc:1 cname:x\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"),
              std::string::npos);
  }
  EXPECT_EQ(table.find({"vp8", {}})->payloadType, 102);
}

TEST(SdpEdit, RejectedMediaGetsTheTransportLinesItLacks) {
  // As a browser answers when it decodes none of the offered video codecs.
  const std::string answer =
      "v=0\r\nt=0 0\r\na=group:BUNDLE 1 2\r\n"
      "m=video 0 UDP/TLS/RTP/SAVPF 120\r\nc=IN IP4 0.0.0.0\r\na=inactive\r\na=mid:0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=ice-ufrag:u1\r\na=ice-pwd:p1\r\n"
      "a=fingerprint:sha-256 AB:CD\r\na=setup:active\r\na=mid:1\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=ice-ufrag:u1\r\na=ice-pwd:p1\r\n"
      "a=mid:2\r\n";
  std::string out = SdpEdit::withTransportOnRejectedMedia(answer);
  EXPECT_NE(out.find("a=mid:0\r\na=ice-ufrag:u1\r\na=ice-pwd:p1\r\na=fingerprint:sha-256 "
                     "AB:CD\r\na=setup:active\r\nm=audio"),
            std::string::npos)
      << out;
  // The rejected line goes back into the bundle: one transport, the offer's first.
  std::string offer = "v=0\r\nt=0 0\r\na=group:BUNDLE 0 1 2\r\nm=video 9 X 96\r\n";
  EXPECT_EQ(SdpEdit::withOfferedBundle(answer, offer).substr(0, 34),
            "v=0\r\nt=0 0\r\na=group:BUNDLE 0 1 2\r\n");
  EXPECT_EQ(SdpEdit::withOfferedBundle(answer, "v=0\r\na=group:BUNDLE 1 2\r\n"), answer);
  EXPECT_EQ(SdpEdit::withOfferedBundle(answer, "v=0\r\na=group:BUNDLE 0 1\r\n"), answer);
  EXPECT_EQ(SdpEdit::withOfferedBundle(answer, "v=0\r\n"), answer);
  // Complete answers stay as they are.
  EXPECT_EQ(SdpEdit::withTransportOnRejectedMedia(out), out);
  EXPECT_EQ(SdpEdit::withTransportOnRejectedMedia(kOffer), kOffer);
}

TEST(SdpEdit, OpusDtxFollowsTheAnswer) {
  EXPECT_TRUE(SdpEdit::opusDtx("a=rtpmap:111 opus/48000/2\na=fmtp:111 minptime=10;usedtx=1\n"));
  EXPECT_FALSE(SdpEdit::opusDtx("a=rtpmap:111 opus/48000/2\na=fmtp:111 usedtx=0\n"));
  EXPECT_FALSE(SdpEdit::opusDtx("a=rtpmap:111 opus/48000/2\n"));
}

}  // namespace
}  // namespace vorn::rtc
