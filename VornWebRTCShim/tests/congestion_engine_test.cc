// Two engine peers over 127.0.0.1: the offerer's estimate starts at the
// answer's start hint, stays within the answer's maximum and the sender's
// maxBitrateBps, grows on an open link (so transport feedback arrives), and is
// reported as availableOutgoingBitrate on the selected candidate pair.
#include "EnginePeers.h"
#include "Painter.h"
#include "SdpHints.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorn::rtc::testing {
namespace {

using namespace std::chrono_literals;

std::optional<int64_t> availableOn(const StatsReport& report) {
  for (auto& [id, s] : report.statistics) {
    if (s.type != "transport") continue;
    auto pair = report.statistics.find(s.values.value("selectedCandidatePairId", ""));
    if (pair == report.statistics.end()) return std::nullopt;
    auto& v = pair->second.values;
    if (!v.contains("availableOutgoingBitrate")) return std::nullopt;
    return v["availableOutgoingBitrate"].get<int64_t>();
  }
  return std::nullopt;
}

TEST(CongestionEngine, EstimateStartsAtTheHintAndStaysWithinTheCeilings) {
  struct Case {
    const char* name;
    std::string hints;
    std::optional<int64_t> senderMaxBps;
    int64_t startBps, ceilingBps;
  } cases[] = {
      {"start and maximum hints",
       "x-google-start-bitrate=600;x-google-max-bitrate=700",
       {},
       600'000,
       700'000},
      {"the sender's maximum below the start hint", "x-google-start-bitrate=600", 400'000, 400'000,
       400'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto factory = makeFactory();
    Peers peers(factory);
    auto source = factory->videoSource(true);
    auto video = peers.a->addTransceiver(factory->videoTrack(source, "screen"),
                                         {RtpTransceiverDirection::SendOnly, {"vorn-video"}});
    ASSERT_TRUE(video);
    Painter painter(source, 320, 240, noisePictures());
    // The hints go into what A gets, as the agent's viewer path does.
    ASSERT_TRUE(peers.negotiate(false, nullptr, nullptr,
                                [&](const std::string& sdp) { return withHints(sdp, c.hints); }));
    auto parameters = video->sender()->parameters();
    parameters.encodings.front().maxBitrateBps = c.senderMaxBps;
    parameters.encodings.front().maxFramerate = 30;  // The painter's rate.
    ASSERT_TRUE(video->sender()->setParameters(parameters));
    ASSERT_TRUE(waitUntil([&] { return peers.relayA->connected(); }, 10s));
    std::optional<int64_t> first;
    ASSERT_TRUE(
        waitUntil([&] { return (first = availableOn(peers.statsOf(*peers.a))).has_value(); }, 5s));
    EXPECT_LE(*first, c.startBps + 50'000) << "begins at the start hint";
    // An open link: the estimate climbs to the ceiling and stays there. The
    // last step may need a probe, which waits for a calm link: under a
    // sanitizer on a busy machine that has taken more than 8 s.
    int64_t highest = 0;
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until && highest < c.ceilingBps) {
      highest = std::max(highest, availableOn(peers.statsOf(*peers.a)).value_or(0));
      EXPECT_LE(highest, c.ceilingBps);
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(highest, c.ceilingBps);
    peers.a->close();
    peers.b->close();
  }
}

}  // namespace
}  // namespace vorn::rtc::testing
