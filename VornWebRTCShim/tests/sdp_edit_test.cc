#include "SdpEdit.h"

#include <gtest/gtest.h>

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

TEST(SdpEdit, OpusDtxFollowsTheAnswer) {
  EXPECT_TRUE(SdpEdit::opusDtx("a=rtpmap:111 opus/48000/2\na=fmtp:111 minptime=10;usedtx=1\n"));
  EXPECT_FALSE(SdpEdit::opusDtx("a=rtpmap:111 opus/48000/2\na=fmtp:111 usedtx=0\n"));
  EXPECT_FALSE(SdpEdit::opusDtx("a=rtpmap:111 opus/48000/2\n"));
}

}  // namespace
}  // namespace vorn::rtc
