// Codec list, rank and transceiver preferences of the encoder factory.
#include "EncoderFactory.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using Params = std::map<std::string, std::string>;

// Base factory whose codec list a test sets directly. It makes a real encoder, through x264, only
// for the exact name H264, and returns null otherwise.
class FakeBase : public rtc::VideoEncoderFactory {
 public:
  std::vector<rtc::VideoCodecInfo> codecs;
  std::vector<rtc::VideoCodecInfo> supportedCodecs() const override { return codecs; }
  std::unique_ptr<rtc::VideoEncoder> createEncoder(const rtc::VideoCodecInfo& info) const override {
    return info.name == "H264" ? rtc::makeX264Encoder(info) : nullptr;
  }
};

// Video capability at a 90000 Hz clock with the given format parameters.
rtc::RtpCodecCapability cap(std::string name, Params params = {}) {
  return {std::move(name), rtc::MediaType::Video, 90000, 0, std::move(params)};
}

// Labels each capability as name/profile-level-id/packetization-mode and leaves out absent parts,
// e.g. H264/640034/1 or plain VP8.
std::vector<std::string> names(const std::vector<rtc::RtpCodecCapability>& list) {
  std::vector<std::string> out;
  for (auto& c : list) {
    auto level = c.parameters.find("profile-level-id");
    auto mode = c.parameters.find("packetization-mode");
    out.push_back(c.name + (level != c.parameters.end() ? "/" + level->second : "") +
                  (mode != c.parameters.end() ? "/" + mode->second : ""));
  }
  return out;
}

TEST(DesktopEncoderFactory, RankFollowsPacketizationModeThenHighProfile) {
  struct Case {
    Params params;
    int rank;
  };
  // Mode 1 with 640034 ranks 3 and mode 1 with 42e01f ranks 2. 640c1f without a mode ranks 1, and
  // mode 0 or no parameters rank 0.
  for (auto& c :
       std::vector<Case>{{{{"packetization-mode", "1"}, {"profile-level-id", "640034"}}, 3},
                         {{{"packetization-mode", "1"}, {"profile-level-id", "42e01f"}}, 2},
                         {{{"profile-level-id", "640c1f"}}, 1},
                         {{{"packetization-mode", "0"}}, 0},
                         {{}, 0}})
    EXPECT_EQ(DesktopEncoderFactory::rank(c.params), c.rank);
}

TEST(DesktopEncoderFactory, OffersHighFirstOnceThenH264ThenVp8WithoutHevcHardware) {
  auto base = std::make_shared<FakeBase>();
  // highInfo appears in the base list but is offered once, first. The rest follow by rank with
  // ties in base order, so the two mode-1 entries, lower-case h264 included, precede the mode-0
  // one.
  base->codecs = {{"VP8", {}},
                  {"H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "0"}}},
                  {"h264", {{"profile-level-id", "42001f"}, {"packetization-mode", "1"}}},
                  DesktopEncoderFactory::highInfo(),
                  {"H264", {{"profile-level-id", "4d001f"}, {"packetization-mode", "1"}}}};
  DesktopEncoderFactory factory(base, false);
  std::vector<std::string> got;
  for (auto& info : factory.supportedCodecs())
    got.push_back(info.name + "/" + info.parameters["profile-level-id"]);
  EXPECT_EQ(got, (std::vector<std::string>{"H264/640034", "h264/42001f", "H264/4d001f",
                                           "H264/42e01f", "VP8/"}));
  // Without HEVC hardware no H265 encoder is made, whatever the letter case.
  EXPECT_EQ(factory.createEncoder({"H265", {}}), nullptr);
  EXPECT_EQ(factory.createEncoder({"h265", {}}), nullptr);
  EXPECT_NE(factory.createEncoder(DesktopEncoderFactory::highInfo()), nullptr);
  EXPECT_FALSE(DesktopEncoderFactory::hevcHardware());  // No VA device on these machines.
}

TEST(DesktopEncoderFactory, HevcHardwarePutsHevcFirst) {
  auto base = std::make_shared<FakeBase>();
  // The base offers nothing, so the list is just the HEVC entry and the high-profile H264 entry.
  DesktopEncoderFactory factory(base, true);
  auto codecs = factory.supportedCodecs();
  ASSERT_EQ(codecs.size(), 2u);
  EXPECT_EQ(codecs[0], DesktopEncoderFactory::hevcInfo());
  EXPECT_EQ(codecs[1], DesktopEncoderFactory::highInfo());
  EXPECT_NE(factory.createEncoder({"h265", {}}), nullptr);
}

TEST(DesktopEncoderFactory, Preferences) {
  Params high{{"profile-level-id", "640034"}, {"packetization-mode", "1"}};
  Params base1{{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}};
  Params base2{{"profile-level-id", "42001f"}, {"packetization-mode", "1"}};
  Params highNoMode{{"profile-level-id", "640034"}};
  // rtx, red and ulpfec are interleaved with the video codecs, so the expected lists show how the
  // output regroups them.
  std::vector<rtc::RtpCodecCapability> all{
      cap("rtx"),  cap("H264", highNoMode), cap("H264", base1), cap("red"),       cap("VP8"),
      cap("H265"), cap("H264", base2),      cap("ulpfec"),      cap("H264", high)};
  struct Case {
    std::string name;
    std::vector<rtc::RtpCodecCapability> caps;
    bool hevc;
    std::vector<std::string> expected;
  };
  // H265 comes first when enabled, then H264 by rank with ties in input order, then VP8, then the
  // rest in input order. The flag drops RTX only when an H265 capability exists, and without any
  // H264 the result is empty.
  std::vector<Case> cases{
      {"hevc on: HEVC first, no RTX",
       all,
       true,
       {"H265", "H264/640034/1", "H264/42e01f/1", "H264/42001f/1", "H264/640034", "VP8", "red",
        "ulpfec"}},
      {"hevc off keeps RTX",
       all,
       false,
       {"H264/640034/1", "H264/42e01f/1", "H264/42001f/1", "H264/640034", "VP8", "rtx", "red",
        "ulpfec"}},
      {"no H265 capability keeps RTX with the flag set",
       {cap("rtx"), cap("H264", base1)},
       true,
       {"H264/42e01f/1", "rtx"}},
      {"no H264 means no preferences", {cap("H265"), cap("VP8"), cap("rtx")}, true, {}},
  };
  for (auto& c : cases)
    EXPECT_EQ(names(DesktopEncoderFactory::preferences(c.caps, c.hevc)), c.expected) << c.name;
}

}  // namespace
}  // namespace vorn
