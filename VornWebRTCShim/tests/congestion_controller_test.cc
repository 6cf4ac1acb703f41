// The congestion controller between GStreamer elements of its own, fed by
// hand: the video sender gets the estimate less what audio sends, within the
// hints and the sender's maximum; the pacer spreads a burst of packets, and
// a picture's list of packets leaves in runs at about the times the packets
// would have left one by one.
#include "CongestionController.h"
#include "Gst.h"
#include "VideoSender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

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

// Packets as they reach the element after the payloader: each push's virtual
// time, how many packets it carried, and the packets' numbers in arrival order.
struct Arrivals {
  struct Push {
    int64_t atUs;
    size_t packets;
  };
  std::shared_ptr<WaitedTime> time;
  std::vector<Push> pushes;
  std::vector<guint64> numbers;
  std::vector<int64_t> packetTimesUs;

  void take(GstBuffer* buffer) {
    numbers.push_back(GST_BUFFER_OFFSET(buffer));
    packetTimesUs.push_back(time->nowUs());
  }
};

Arrivals* arrivalsOf(GstPad* pad) {
  return static_cast<Arrivals*>(g_object_get_data(G_OBJECT(pad), "arrivals"));
}

// The payloader's source pad linked to a sink that records what arrives.
struct Downstream {
  explicit Downstream(Rig& rig, std::shared_ptr<WaitedTime> time) {
    arrivals.time = std::move(time);
    src = gst_element_get_static_pad(GST_ELEMENT(rig.payloader), "src");
    sink = GST_PAD(gst_object_ref_sink(gst_pad_new("sink", GST_PAD_SINK)));
    g_object_set_data(G_OBJECT(sink), "arrivals", &arrivals);
    gst_pad_set_chain_function(sink, [](GstPad* pad, GstObject*, GstBuffer* buffer) {
      auto* a = arrivalsOf(pad);
      a->pushes.push_back({a->time->nowUs(), 1});
      a->take(buffer);
      gst_buffer_unref(buffer);
      return GST_FLOW_OK;
    });
    gst_pad_set_chain_list_function(sink, [](GstPad* pad, GstObject*, GstBufferList* list) {
      auto* a = arrivalsOf(pad);
      a->pushes.push_back({a->time->nowUs(), gst_buffer_list_length(list)});
      for (guint i = 0; i < gst_buffer_list_length(list); ++i)
        a->take(gst_buffer_list_get(list, i));
      gst_buffer_list_unref(list);
      return GST_FLOW_OK;
    });
    gst_pad_set_active(sink, TRUE);
    gst_pad_set_active(src, TRUE);
    gst_pad_link(src, sink);
    gst_pad_push_event(src, gst_event_new_stream_start("video"));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(src, gst_event_new_segment(&segment));
  }
  ~Downstream() {
    gst_pad_set_active(src, FALSE);
    gst_pad_set_active(sink, FALSE);
    gst_pad_unlink(src, sink);
    gst_object_unref(src);
    gst_object_unref(sink);
  }
  // One picture's packets, numbered from 0, pushed as the payloader does.
  GstFlowReturn pushPicture(size_t packets, size_t packetBytes) {
    GstBufferList* list = gst_buffer_list_new_sized(static_cast<guint>(packets));
    for (size_t i = 0; i < packets; ++i) {
      GstBuffer* buffer = gst_buffer_new_allocate(nullptr, packetBytes, nullptr);
      GST_BUFFER_OFFSET(buffer) = i;
      gst_buffer_list_add(list, buffer);
    }
    return gst_pad_push_list(src, list);
  }

  Arrivals arrivals;
  GstPad *src, *sink;
};

TEST(CongestionController, APicturesPacketsLeaveInRunsAtTheirPacedTimes) {
  struct Case {
    const char* name;
    unsigned kbps;
    size_t packets;
  } cases[] = {
      {"key frame at a low estimate: spread over its share", 300, 60},
      {"burst at a middling estimate", 3000, 40},
      {"picture at a high estimate: nothing waits", 20000, 12},
  };
  constexpr size_t kPacketBytes = 1200;
  for (const auto& c : cases) {
    // The times each packet leaves when paced one at a time.
    std::vector<int64_t> alone;
    {
      Rig rig;
      auto time = std::make_shared<WaitedTime>();
      rig.controller->useClock(time);
      rig.controller->answered({std::nullopt, c.kbps, c.kbps}, 96);
      rig.controller->beginPicture(
          static_cast<int64_t>(c.packets * (kPacketBytes + TwccFeedback::kPacketOverheadBytes)));
      for (size_t i = 0; i < c.packets; ++i) {
        rig.controller->pace(kPacketBytes);
        alone.push_back(time->nowUs());
      }
    }
    Rig rig;
    auto time = std::make_shared<WaitedTime>();
    rig.controller->useClock(time);
    rig.controller->answered({std::nullopt, c.kbps, c.kbps}, 96);
    Downstream downstream(rig, time);
    const int64_t start = time->nowUs();
    ASSERT_EQ(downstream.pushPicture(c.packets, kPacketBytes), GST_FLOW_OK) << c.name;
    const auto& a = downstream.arrivals;
    // Every packet arrives once, in order, and about when it would one by
    // one: at most a couple of milliseconds earlier (with the run it joined),
    // and no later than the half millisecond the pacer never waits for.
    ASSERT_EQ(a.numbers.size(), c.packets) << c.name;
    for (size_t i = 0; i < c.packets; ++i) {
      EXPECT_EQ(a.numbers[i], i) << c.name;
      const int64_t inRuns = a.packetTimesUs[i] - start, oneByOne = alone[i] - alone.front();
      EXPECT_LE(inRuns, oneByOne + 500) << c.name << ", packet " << i;
      EXPECT_GE(inRuns, oneByOne - 2'000) << c.name << ", packet " << i;
    }
    // Fewer pushes than packets: runs travel as lists.
    EXPECT_LT(a.pushes.size(), c.packets) << c.name;
    // A picture is gone within its share of time however low the estimate.
    EXPECT_LE(a.packetTimesUs.back() - start, 8'000) << c.name;
    if (c.kbps >= 20000) {
      EXPECT_EQ(a.pushes.size(), 1u) << c.name << ": one list";
    }
  }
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

// After a bottleneck, a sender that uses little of the estimate is asked for
// a probe. The picture padded for it leaves at the probe's rate, not within
// a picture's few milliseconds: at line rate it would only fill the queue of
// a bottleneck that stayed, and lose packets there.
TEST(CongestionController, APictureThatProbesLeavesAtTheProbesRate) {
  Rig rig;
  auto& controller = rig.controller;
  auto time = std::make_shared<WaitedTime>();
  controller->useClock(time);
  controller->answered({std::nullopt, 3000, 20000}, 96);
  int64_t sendUs = 0, delayUs = 20'000;
  // Packets every `gapUs`, each arriving `growUs` later than the one before,
  // reported every 50 ms.
  auto feed = [&](int64_t forUs, int64_t gapUs, int64_t growUs) {
    for (int64_t end = sendUs + forUs; sendUs < end;) {
      std::vector<TwccFeedback::Packet> packets;
      for (int64_t batchEnd = sendUs + 50'000; sendUs < batchEnd; sendUs += gapUs) {
        delayUs += growUs;
        packets.push_back({{sendUs, sendUs + delayUs, 1200}, 96});
      }
      time->advance(50'000);
      controller->onFeedback(packets);
    }
  };
  // 2 Mbit/s into a link that carries less: the queue grows, the estimate drops.
  feed(1'000'000, 4'800, 1'500);
  ASSERT_LT(*controller->availableOutgoingBitrate(), 3'000'000);
  // Then one packet a picture through an empty queue, until a probe is asked for.
  delayUs = 20'000;
  for (int i = 0; i < 100 && !controller->probeAsked(); ++i) feed(50'000, 33'000, 0);
  ASSERT_TRUE(controller->probeAsked()) << "no probe within 5 s";
  // A picture padded to a probe's size: 72 kB and more. The payloader hands
  // it over as two lists: the picture's own packets, then the padding's.
  constexpr int kPackets = 64, kPicturePackets = 6;
  constexpr int64_t kPacketBytes = 1200 + TwccFeedback::kPacketOverheadBytes;
  auto leaves = [&](int packets) {
    controller->beginPicture(packets * kPacketBytes);
    const int64_t start = time->nowUs();
    for (int i = 0; i < packets; ++i) controller->pace(1200);
    return std::chrono::microseconds(time->nowUs() - start);
  };
  leaves(kPicturePackets);
  EXPECT_GE(leaves(kPackets - kPicturePackets), std::chrono::milliseconds(30))
      << "the probe, at a few times the estimate";
  time->advance(1'000'000);
  EXPECT_LE(leaves(kPackets), std::chrono::milliseconds(8))
      << "a picture of that size, within its share";
}

}  // namespace
}  // namespace vorn::rtc
