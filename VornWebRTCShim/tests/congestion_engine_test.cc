// Two engine peers over 127.0.0.1: the offerer's estimate starts at the
// answer's start hint, stays within the answer's maximum and the sender's
// maxBitrateBps, grows on an open link (so transport feedback arrives), and is
// reported as availableOutgoingBitrate on the selected candidate pair.
#include "EnginePeers.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vorn::rtc::testing {
namespace {

using namespace std::chrono_literals;

class Painter {
 public:
  explicit Painter(std::shared_ptr<VideoSource> source) : source_(std::move(source)) {
    thread_ = std::thread([this] {
      auto pool = PixelBufferPool::create(320, 240);
      uint32_t noise = 1;
      while (!stop_.load()) {
        auto buffer = pool->take();
        for (int y = 0; y < 240; ++y)
          for (int x = 0; x < 320; ++x) {
            noise = noise * 1664525u + 1013904223u;
            buffer->dataY()[y * buffer->strideY() + x] = static_cast<uint8_t>(noise >> 26);
          }
        for (int y = 0; y < 120; ++y)
          for (int x = 0; x < 320; ++x) buffer->dataUV()[y * buffer->strideUV() + x] = 128;
        source_->onFrame({buffer, uptimeNanoseconds()});
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  ~Painter() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::shared_ptr<VideoSource> source_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Offer from A, answer from B with the hints written into what A gets, as
// the agent's viewer path does.
bool negotiateWithHints(Peers& peers, const std::string& hints) {
  std::promise<bool> result;
  auto a = peers.a, b = peers.b;
  a->offer({}, [&, a, b](std::optional<SessionDescription> offer, std::optional<RtcError>) {
    if (!offer) return result.set_value(false);
    a->setLocalDescription(*offer, [&, a, b, offer](std::optional<RtcError> e1) {
      if (e1) return result.set_value(false);
      b->setRemoteDescription(*offer, [&, a, b](std::optional<RtcError> e2) {
        if (e2) return result.set_value(false);
        b->answer({}, [&, a, b](std::optional<SessionDescription> answer, std::optional<RtcError>) {
          if (!answer) return result.set_value(false);
          b->setLocalDescription(*answer, [&, a, answer](std::optional<RtcError> e3) {
            if (e3) return result.set_value(false);
            SessionDescription hinted = *answer;
            auto at = hinted.sdp.find("packetization-mode=");
            if (!hints.empty() && at != std::string::npos)
              hinted.sdp.insert(hinted.sdp.find_first_of("\r\n", at), ";" + hints);
            a->setRemoteDescription(hinted,
                                    [&](std::optional<RtcError> e4) { result.set_value(!e4); });
          });
        });
      });
    });
  });
  auto future = result.get_future();
  return future.wait_for(10s) == std::future_status::ready && future.get();
}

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
    auto factory =
        VornMakePeerConnectionFactory(std::make_shared<DefaultVideoEncoderFactory>(),
                                      std::make_shared<DefaultVideoDecoderFactory>(), nullptr);
    Peers peers(factory);
    auto source = factory->videoSource(true);
    auto video = peers.a->addTransceiver(factory->videoTrack(source, "screen"),
                                         {RtpTransceiverDirection::SendOnly, {"vorn-video"}});
    ASSERT_TRUE(video);
    Painter painter(source);
    ASSERT_TRUE(negotiateWithHints(peers, c.hints));
    auto parameters = video->sender()->parameters();
    parameters.encodings.front().maxBitrateBps = c.senderMaxBps;
    parameters.encodings.front().maxFramerate = 30;  // The painter's rate.
    ASSERT_TRUE(video->sender()->setParameters(parameters));
    ASSERT_TRUE(waitUntil([&] { return peers.relayA->connected(); }, 10s));
    std::optional<int64_t> first;
    ASSERT_TRUE(
        waitUntil([&] { return (first = availableOn(peers.statsOf(*peers.a))).has_value(); }, 5s));
    EXPECT_LE(*first, c.startBps + 50'000) << "begins at the start hint";
    // An open link: the estimate climbs to the ceiling and stays there.
    int64_t highest = 0;
    auto until = std::chrono::steady_clock::now() + 8s;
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
