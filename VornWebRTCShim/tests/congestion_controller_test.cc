// The congestion controller between GStreamer elements of its own, fed by
// hand: the video sender gets the estimate less what audio sends, within the
// hints and the sender's maximum; the pacer spreads a burst of packets.
#include "CongestionController.h"
#include "Gst.h"
#include "VideoSender.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vorn::rtc {
namespace {

// A controller on stand-in elements (no webrtcbin: no session to listen to).
struct Rig {
  Rig() {
    Gst::ensureInitialized();
    webrtc = GST_OBJECT(gst_object_ref_sink(gst_bin_new(nullptr)));
    payloader = GST_OBJECT(gst_object_ref_sink(gst_element_factory_make("identity", nullptr)));
    appsrc = GST_OBJECT(gst_object_ref_sink(gst_element_factory_make("appsrc", nullptr)));
    auto track = std::make_shared<VideoTrack>(std::make_shared<VideoSource>(true), "screen");
    sender = std::make_shared<VideoSender>(track, GST_APP_SRC(appsrc));
    controller =
        CongestionController::create(GST_ELEMENT(webrtc), GST_ELEMENT(payloader), sender, 1234);
  }
  ~Rig() {
    controller.reset();
    sender->stop();
    sender.reset();
    for (GstObject* o : {webrtc, payloader, appsrc}) gst_object_unref(o);
  }
  // Feedback for packets sent and received 10 ms apart on an idle link.
  void feedback(int count) {
    std::vector<TwccFeedback::Packet> packets;
    for (int i = 0; i < count; ++i, clockUs += 10'000)
      packets.push_back({{clockUs, clockUs + 5'000, 1200}, 96});
    controller->onFeedback(packets);
  }

  GstObject *webrtc, *payloader, *appsrc;
  std::shared_ptr<VideoSender> sender;
  std::shared_ptr<CongestionController> controller;
  int64_t clockUs = 0;
};

TEST(CongestionController, VideoGetsTheStartWithinTheCeilings) {
  struct Case {
    const char* name;
    BitrateHints hints;
    std::optional<int64_t> senderMaxBps;
    int64_t expectedBps;
  } cases[] = {
      {"start hint", {std::nullopt, 800, std::nullopt}, std::nullopt, 800'000},
      {"start above the maximum hint", {std::nullopt, 800, 500}, std::nullopt, 500'000},
      {"sender maximum below the start", {std::nullopt, 800, 2000}, 300'000, 300'000},
      {"start below the minimum hint", {900, 800, 2000}, std::nullopt, 900'000},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto& sender = rig.sender;
    auto& controller = rig.controller;
    auto parameters = sender->parameters();
    parameters.encodings.front().maxBitrateBps = c.senderMaxBps;
    sender->setParameters(parameters);
    EXPECT_FALSE(controller->availableOutgoingBitrate()) << "nothing before the answer";
    controller->answered(c.hints, 96);
    EXPECT_EQ(controller->availableOutgoingBitrate(), c.expectedBps) << c.name;
    EXPECT_EQ(sender->networkTargetBps(), c.expectedBps) << c.name;
  }
}

TEST(CongestionController, AudioCountsAgainstTheEstimate) {
  Rig rig;
  auto& sender = rig.sender;
  auto& controller = rig.controller;
  controller->answered({std::nullopt, 1000, 1000}, 96);
  // 100 kbit/s of audio over the last second.
  for (int i = 0; i < 50; ++i) controller->onAudioSent(250);
  rig.feedback(30);
  ASSERT_EQ(controller->availableOutgoingBitrate(), 1'000'000);
  EXPECT_EQ(sender->networkTargetBps(), 900'000);
}

// Time that passes only when the pacer waits.
class WaitedTime : public ControllerClock {
 public:
  int64_t nowUs() override { return nowUs_; }
  void advance(int64_t us) { nowUs_ += us; }
  void waitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, int64_t untilUs,
                 const std::function<bool()>& cancelled) override {
    if (!cancelled()) nowUs_ = std::max(nowUs_, untilUs);
  }

 private:
  int64_t nowUs_ = 1'000'000'000;
};

TEST(CongestionController, ABurstIsSpreadAtTheFactorOfTheEstimate) {
  Rig rig;
  auto& controller = rig.controller;
  auto time = std::make_shared<WaitedTime>();
  controller->useClock(time);
  controller->answered({std::nullopt, 1000, 1000}, 96);
  // 40 packets of a key frame: 48 kB at 2.5 × 1 Mbit/s take at least 150 ms.
  const int64_t start = time->nowUs();
  int waited = 0;
  for (int i = 0; i < 40; ++i) waited += controller->pace(1200);
  const auto elapsed = std::chrono::microseconds(time->nowUs() - start);
  EXPECT_GE(waited, 30);
  EXPECT_GE(elapsed, std::chrono::milliseconds(140));
  // Stopped, nothing waits any more.
  controller->stop();
  EXPECT_FALSE(controller->pace(1'000'000));
}

TEST(CongestionController, ABusyScreensPictureIsGoneWithinMillisecondsWhateverTheEstimate) {
  Rig rig;
  auto& controller = rig.controller;
  auto time = std::make_shared<WaitedTime>();
  controller->useClock(time);
  controller->answered({std::nullopt, 1000, 1000}, 96);
  // 80 kB, a full HD screen of random characters at the coarsest quantiser:
  // 256 ms at 2.5 × 1 Mbit/s, yet it must not take a frame interval.
  constexpr int kPackets = 67;
  controller->beginPicture(kPackets * (1200 + TwccFeedback::kPacketOverheadBytes));
  const int64_t start = time->nowUs();
  for (int i = 0; i < kPackets; ++i) controller->pace(1200);
  const auto elapsed = std::chrono::microseconds(time->nowUs() - start);
  EXPECT_LE(elapsed, std::chrono::milliseconds(8));
  // Beyond the idle pacer's short burst allowance.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1)) << "still spread, not one burst";
  // Packets after the picture are paced at the estimate's factor again.
  const int64_t after = time->nowUs();
  for (int i = 0; i < 10; ++i) controller->pace(1200);
  EXPECT_GE(std::chrono::microseconds(time->nowUs() - after), std::chrono::milliseconds(30));
}

// A bottleneck that swallowed a burst brings requests for hundreds of lost
// packets at once: resending them all would overflow it again. They get the
// estimate's rate, no more than a quarter of a second's worth at once.
TEST(CongestionController, RetransmissionsGetNoMoreThanTheEstimate) {
  Rig rig;
  auto& controller = rig.controller;
  auto time = std::make_shared<WaitedTime>();
  controller->useClock(time);
  EXPECT_TRUE(controller->allowRetransmission()) << "no estimate yet, nothing to hold to";
  controller->answered({std::nullopt, 1000, 1000}, 96);  // 1 Mbit/s
  auto allowed = [&](int requests, int64_t everyUs) {
    int count = 0;
    for (int i = 0; i < requests; ++i, time->advance(everyUs))
      count += controller->allowRetransmission();
    return count;
  };
  // 1 Mbit/s for 250 ms: 31 kB, 25 packets of 1.2 kB with their headers.
  int burst = allowed(500, 0);
  EXPECT_GE(burst, 22);
  EXPECT_LE(burst, 26);
  // Over two seconds of steady requests, 2 × 125 kB: about two hundred packets.
  int steady = allowed(4000, 500);
  EXPECT_GE(steady, 180);
  EXPECT_LE(steady, 230);
  // After a quiet second the next burst again gets a quarter of a second's worth.
  time->advance(1'000'000);
  EXPECT_LE(allowed(500, 0), 26);
}

}  // namespace
}  // namespace vorn::rtc
