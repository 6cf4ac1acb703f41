/*
 * Checks the SDP text helpers that add bitrate hints to video formats and a
 * discontinuous-transmission flag to Opus, and that sort ICE candidates. SdpText splits a
 * description into sections at each media line and remembers the line ending, so join rebuilds the
 * text byte for byte; the hint functions edit section by section and must keep that ending. The
 * matchers decide which lines get touched. The candidate tests cover ufrag extraction, matching
 * against the local description, and detection of a rejected video section.
 */
#include "vorn/core/Sdp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

using std::nullopt;

// Joins lines with `eol`, ending with `eol` too.
std::string sdpOf(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
  // Every line gets eol appended, the last one included, so inputs built here always end with a
  // terminator.
  std::string out;
  for (const auto& line : lines) out += line + eol;
  return out;
}

// These are the hints the automatic profile produces: start and minimum in kbit/s as stored, and
// the 20,000,000 bit/s maximum divided by 1000.
const std::string kAutoHints =
    "x-google-start-bitrate=3000;x-google-min-bitrate=1000;x-google-max-bitrate=20000";

// The ending is CRLF when the text contains one, else LF, even for empty text. Lines before the
// first media line form section zero, which is empty when the text starts with one. A final
// terminator leaves an empty last line, and a lone LF in CRLF text stays inside its line, so join
// restores the exact input.
TEST(SdpSections, SplitAndJoinRoundTrip) {
  struct Case {
    const char* name;
    std::string text;
    std::string eol;
    std::vector<std::vector<std::string>> sections;
  } cases[] = {
      {"empty text", "", "\n", {{""}}},
      {"no media", "v=0\ns=-", "\n", {{"v=0", "s=-"}}},
      {"crlf with final terminator",
       "v=0\r\nm=video 9\r\na=x\r\nm=audio 9\r\n",
       "\r\n",
       {{"v=0"}, {"m=video 9", "a=x"}, {"m=audio 9", ""}}},
      {"starts with media", "m=audio 9\nc=IN", "\n", {{}, {"m=audio 9", "c=IN"}}},
      {"lone LF inside a CRLF text stays in its line",
       "v=0\r\na=x\ny\r\n",
       "\r\n",
       {{"v=0", "a=x\ny", ""}}},
  };
  for (const auto& c : cases) {
    auto split = SdpText::sections(c.text);
    EXPECT_EQ(split.eol, c.eol) << c.name;
    EXPECT_EQ(split.sections, c.sections) << c.name;
    EXPECT_EQ(SdpText::join(split), c.text) << c.name;
  }
}

// Video rtpmap lines match H265, H264, AV1, VP8 and VP9 at clock rate 90000, case-insensitively,
// even in the attribute name; rtx and a missing clock rate do not match. Opus needs 48000/2. The
// fmtp matcher is lower-case only and needs a numeric payload followed by parameters. A leading
// space, or a space after the colon, defeats every matcher.
TEST(SdpMatchers, PayloadTypes) {
  struct Case {
    std::string line;
    std::optional<std::string> video, opus, fmtp;
  } cases[] = {
      {"a=rtpmap:96 H265/90000", "96", nullopt, nullopt},
      {"a=rtpmap:102 h264/90000", "102", nullopt, nullopt},
      {"A=RTPMAP:45 av1/90000", "45", nullopt, nullopt},
      {"a=rtpmap:100 VP8/90000", "100", nullopt, nullopt},
      {"a=rtpmap:101 VP9/90000", "101", nullopt, nullopt},
      {"a=rtpmap:97 rtx/90000", nullopt, nullopt, nullopt},
      {"a=rtpmap:99 H264", nullopt, nullopt, nullopt},
      {"a=rtpmap:111 opus/48000/2", nullopt, "111", nullopt},
      {"a=rtpmap:111 OPUS/48000/2", nullopt, "111", nullopt},
      {"a=rtpmap:111 opus/44100/2", nullopt, nullopt, nullopt},
      {"a=rtpmap: 96 H265/90000", nullopt, nullopt, nullopt},
      {" a=rtpmap:96 H265/90000", nullopt, nullopt, nullopt},
      {"a=fmtp:96 level-id=93", nullopt, nullopt, "96"},
      {"A=FMTP:96 level-id=93", nullopt, nullopt, nullopt},
      {"a=fmtp:96", nullopt, nullopt, nullopt},
      {"a=fmtp:x96 a=1", nullopt, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SdpText::videoRtpmap(c.line), c.video) << c.line;
    EXPECT_EQ(SdpText::opusRtpmap(c.line), c.opus) << c.line;
    EXPECT_EQ(SdpText::fmtpLine(c.line), c.fmtp) << c.line;
  }
}

// usedtx counts only as a whole parameter name followed by "=", at the start of the text, after a
// space or after ";".
TEST(SdpMatchers, Usedtx) {
  struct Case {
    std::string line;
    bool found;
  } cases[] = {
      {"usedtx=0", true},
      {"a=fmtp:111 usedtx=0", true},
      {"a=fmtp:111 a=1;usedtx=1", true},
      {"a=fmtp:111 xusedtx=1", false},
      {"a=fmtp:111 usedtx", false},
      {"a=fmtp:111 minptime=10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SdpText::hasUsedtx(c.line), c.found) << c.line;
}

// Format lines of a video codec payload get ";" plus the hints appended in place, and the rtx
// payload is left alone. The codec without a format line gets a new one at the end of its section,
// after the edited lines.
TEST(SdpBitrateHints, VideoSectionWithRetransmission) {
  const std::string in = sdpOf({
      "v=0",
      "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98",
      "a=rtpmap:96 H265/90000",
      "a=rtpmap:97 rtx/90000",
      "a=fmtp:97 apt=96",
      "a=rtpmap:98 H264/90000",
      "a=fmtp:98 packetization-mode=1",
  });
  const std::string out = sdpOf({
      "v=0",
      "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98",
      "a=rtpmap:96 H265/90000",
      "a=rtpmap:97 rtx/90000",
      "a=fmtp:97 apt=96",
      "a=rtpmap:98 H264/90000",
      "a=fmtp:98 packetization-mode=1;" + kAutoHints,
      "a=fmtp:96 " + kAutoHints,
  });
  EXPECT_EQ(withBitrateHints(in, profile(Quality::automatic)), out);
}

TEST(SdpBitrateHints, Table) {
  const VideoProfile autoProfile = profile(Quality::automatic);
  VideoProfile oddMax = autoProfile;
  oddMax.maxBitrate = 2500;  // 2.5 kbps rounds away from zero
  VideoProfile lowMax = autoProfile;
  // 2499 bit/s is 2.499 kbit/s, which rounds down to 2.
  lowMax.maxBitrate = 2499;
  struct Case {
    const char* name;
    std::string in;
    VideoProfile profile;
    std::string out;
  } cases[] = {
      {"lower-case codec, LF terminators", sdpOf({"m=video 9", "a=rtpmap:102 h264/90000"}, "\n"),
       autoProfile,
       sdpOf({"m=video 9", "a=rtpmap:102 h264/90000", "a=fmtp:102 " + kAutoHints}, "\n")},
      {"new line goes before the next media line",
       sdpOf({"m=video 9", "a=rtpmap:96 VP8/90000", "m=audio 9", "a=rtpmap:111 opus/48000/2"}),
       autoProfile,
       sdpOf({"m=video 9", "a=rtpmap:96 VP8/90000", "a=fmtp:96 " + kAutoHints, "m=audio 9",
              "a=rtpmap:111 opus/48000/2"})},
      {"no final terminator", "m=video 9\na=rtpmap:96 VP9/90000", autoProfile,
       "m=video 9\na=rtpmap:96 VP9/90000\na=fmtp:96 " + kAutoHints},
      {"existing hints are appended to again",
       sdpOf({"m=video 9", "a=rtpmap:96 AV1/90000", "a=fmtp:96 " + kAutoHints}), autoProfile,
       sdpOf({"m=video 9", "a=rtpmap:96 AV1/90000", "a=fmtp:96 " + kAutoHints + ";" + kAutoHints})},
      {"every format line of a payload is edited",
       sdpOf({"m=video 9", "a=rtpmap:96 H264/90000", "a=fmtp:96 a=1", "a=fmtp:96 b=2"}),
       autoProfile,
       sdpOf({"m=video 9", "a=rtpmap:96 H264/90000", "a=fmtp:96 a=1;" + kAutoHints,
              "a=fmtp:96 b=2;" + kAutoHints})},
      {"duplicate rtpmap lines give one new line",
       sdpOf({"m=video 9", "a=rtpmap:96 H264/90000", "a=rtpmap:96 H264/90000"}), autoProfile,
       sdpOf({"m=video 9", "a=rtpmap:96 H264/90000", "a=rtpmap:96 H264/90000",
              "a=fmtp:96 " + kAutoHints})},
      {"several video sections each patched",
       sdpOf({"m=video 9", "a=rtpmap:96 H264/90000", "m=video 10", "a=rtpmap:97 VP8/90000"}),
       autoProfile,
       sdpOf({"m=video 9", "a=rtpmap:96 H264/90000", "a=fmtp:96 " + kAutoHints, "m=video 10",
              "a=rtpmap:97 VP8/90000", "a=fmtp:97 " + kAutoHints})},
      {"audio only stays", sdpOf({"v=0", "m=audio 9", "a=rtpmap:111 opus/48000/2"}), autoProfile,
       sdpOf({"v=0", "m=audio 9", "a=rtpmap:111 opus/48000/2"})},
      {"video without known codec stays",
       sdpOf({"m=video 9", "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96"}), autoProfile,
       sdpOf({"m=video 9", "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96"})},
      {"max hint rounds half away from zero", sdpOf({"m=video 9", "a=rtpmap:96 H264/90000"}),
       oddMax,
       sdpOf({"m=video 9", "a=rtpmap:96 H264/90000",
              "a=fmtp:96 x-google-start-bitrate=3000;x-google-min-bitrate=1000;"
              "x-google-max-bitrate=3"})},
      {"rounding below half", sdpOf({"m=video 9", "a=rtpmap:96 H264/90000"}), lowMax,
       sdpOf({"m=video 9", "a=rtpmap:96 H264/90000",
              "a=fmtp:96 x-google-start-bitrate=3000;x-google-min-bitrate=1000;"
              "x-google-max-bitrate=2"})},
      {"no terminator, no media", "v=0", autoProfile, "v=0"},
  };
  // The rows fix several rules. New lines take the text's ending and go before the next media
  // line. Hints are appended even when already present, every format line of a payload is edited,
  // and duplicate rtpmap lines yield one new line. Sections without a known video codec, and text
  // without a media line, come back unchanged. Without a final terminator, the new line is joined
  // by LF with none after it.
  for (const auto& c : cases) {
    EXPECT_EQ(withBitrateHints(c.in, c.profile), c.out) << c.name;
  }
}

// The saver maximum of 2,000,000 bit/s becomes 2000 kbit/s, next to its stored start of 1500 and
// minimum of 500.
TEST(SdpBitrateHints, SaverPreset) {
  const std::string in = sdpOf({"m=video 9", "a=rtpmap:96 H264/90000"});
  EXPECT_EQ(withBitrateHints(in, profile(Quality::saver)),
            sdpOf({"m=video 9", "a=rtpmap:96 H264/90000",
                   "a=fmtp:96 x-google-start-bitrate=1500;x-google-min-bitrate=500;"
                   "x-google-max-bitrate=2000"}));
}

// Opus format lines gain ";usedtx=1" unless they already carry usedtx with any value. An Opus
// payload without a format line gets one reading "usedtx=1", placed before the next media line.
// Only audio sections are edited, and other codecs are untouched.
TEST(SdpAudioHints, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"format line gains usedtx",
       sdpOf({"m=audio 9", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10;useinbandfec=1"}),
       sdpOf({"m=audio 9", "a=rtpmap:111 opus/48000/2",
              "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=1"})},
      {"existing usedtx stays",
       sdpOf({"m=audio 9", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 usedtx=0"}),
       sdpOf({"m=audio 9", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 usedtx=0"})},
      {"missing format line is added", sdpOf({"m=audio 9", "a=rtpmap:111 opus/48000/2"}, "\n"),
       sdpOf({"m=audio 9", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 usedtx=1"}, "\n")},
      {"other audio codecs untouched", sdpOf({"m=audio 9", "a=rtpmap:0 PCMU/8000", "a=fmtp:0 x=1"}),
       sdpOf({"m=audio 9", "a=rtpmap:0 PCMU/8000", "a=fmtp:0 x=1"})},
      {"video section untouched", sdpOf({"m=video 9", "a=rtpmap:111 opus/48000/2"}),
       sdpOf({"m=video 9", "a=rtpmap:111 opus/48000/2"})},
      {"new line before the next media line",
       sdpOf({"m=audio 9", "a=rtpmap:111 opus/48000/2", "m=application 9"}),
       sdpOf({"m=audio 9", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 usedtx=1", "m=application 9"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withAudioHints(c.in), c.out) << c.name;
  }
}

// Million-digit payload numbers still match as text: the format line for that payload gains the
// hints. "a=fmtp:1" with a million-digit parameter is left alone, because payload 1 has no video
// rtpmap.
TEST(SdpHints, LongHostileLinesDoNotHurt) {
  const std::string digits(1 << 20, '7');
  const std::string in = sdpOf({"m=video 9", "a=rtpmap:" + digits + " H264/90000",
                                "a=fmtp:" + digits + " x=1", "a=fmtp:1 " + digits});
  auto out = withBitrateHints(in, profile(Quality::automatic));
  EXPECT_EQ(out, sdpOf({"m=video 9", "a=rtpmap:" + digits + " H264/90000",
                        "a=fmtp:" + digits + " x=1;" + kAutoHints, "a=fmtp:1 " + digits}));
}

// The ufrag is the first token after a standalone "ufrag" word, skipping extra spaces. "ufrag"
// with nothing after it, or glued to its value, gives nothing, and of two ufrags the first wins.
TEST(SdpCandidates, Ufrag) {
  struct Case {
    std::string candidate;
    std::optional<std::string> ufrag;
  } cases[] = {
      {"candidate:1 1 udp 2122260223 10.0.0.2 5000 typ host generation 0 ufrag Ab12 network-id 1",
       "Ab12"},
      {"candidate:1 1 udp 2122260223 10.0.0.2 5000 typ host ufrag", nullopt},
      {"candidate:1 1 udp 2122260223 10.0.0.2 5000 typ host ufrag  Ab12", "Ab12"},
      {"candidate:1 1 udp 2122260223 10.0.0.2 5000 typ host ufrag   ", nullopt},
      {"candidate:1 1 udp 2122260223 10.0.0.2 5000 typ host", nullopt},
      {"candidate:1 ufrag x ufrag y", "x"},
      {"", nullopt},
      {"ufragAb12", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(candidateUfrag(c.candidate), c.ufrag) << c.candidate;
}

// A candidate belongs unless both it and the local description name a ufrag and the two differ.
// The local value runs from a=ice-ufrag to the end of its line or of the text, so "Ab" does not
// match "Ab12".
TEST(SdpCandidates, Belongs) {
  const std::string local = sdpOf({"v=0", "m=audio 9", "a=ice-ufrag:Ab12", "a=ice-pwd:x"});
  struct Case {
    const char* name;
    std::string candidate;
    std::optional<std::string_view> localSdp;
    bool belongs;
  } cases[] = {
      {"no ufrag piece", "candidate:1 1 udp 1 10.0.0.2 5000 typ host", local, true},
      {"no local description", "candidate:1 1 udp 1 10.0.0.2 5000 typ host ufrag Zz99", nullopt,
       true},
      {"same ufrag", "candidate:1 1 udp 1 10.0.0.2 5000 typ host ufrag Ab12", local, true},
      {"other ufrag", "candidate:1 1 udp 1 10.0.0.2 5000 typ host ufrag Zz99", local, false},
      {"prefix of the current ufrag", "candidate:1 1 udp 1 10.0.0.2 5000 typ host ufrag Ab", local,
       false},
      {"ufrag at the very end of the text", "candidate:1 ufrag Q",
       std::string_view("a=ice-ufrag:Q"), true},
      {"LF-terminated description", "candidate:1 ufrag Q", std::string_view("a=ice-ufrag:Q\nv=0"),
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidateBelongs(c.candidate, c.localSdp), c.belongs) << c.name;
  }
}

// Only a video media line whose port is exactly 0 rejects video, with either line ending. "09", a
// zero-port audio section, a bare "m=video" and empty text do not.
TEST(SdpAnswer, RejectsVideoOnlyForAVideoSectionWithPortZero) {
  struct Case {
    const char* sdp;
    bool rejects;
  };
  for (auto& c : std::vector<Case>{
           {"v=0\r\nm=video 0 UDP/TLS/RTP/SAVPF 120\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n", true},
           {"v=0\nm=audio 9 UDP/TLS/RTP/SAVPF 111\nm=video 0 RTP/SAVPF 96\n", true},
           {"v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\nm=audio 0 UDP/TLS/RTP/SAVPF 0\r\n", false},
           {"v=0\r\nm=video 09 UDP/TLS/RTP/SAVPF 96\r\n", false},
           {"m=video", false},
           {"", false}})
    EXPECT_EQ(rejectsVideo(c.sdp), c.rejects) << c.sdp;
}

}  // namespace
}  // namespace vorn
