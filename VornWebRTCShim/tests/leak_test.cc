// Building and closing connections leaves nothing behind: neither the
// GStreamer objects the engine made (pipelines with every element in them,
// ICE agents, data channels) nor the engine's own objects.
#include "EnginePeers.h"
#include "LiveObjects.h"
#include "vorn/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace vorn::rtc::testing {
namespace {

using namespace std::chrono_literals;

// One connection pair with media and a channel, connected, used and closed.
void cycle(const std::shared_ptr<PeerConnectionFactory>& factory,
           std::vector<std::weak_ptr<void>>& gone) {
  Peers peers(factory);
  auto source = factory->videoSource(true);
  auto video = peers.a->addTransceiver(factory->videoTrack(source, "screen"),
                                       {RtpTransceiverDirection::SendOnly, {"vorn-video"}});
  auto audio = peers.a->addTransceiver(factory->audioTrack(factory->audioSource({}), "sound"),
                                       {RtpTransceiverDirection::SendOnly, {"vorn-audio"}});
  auto channel = peers.a->dataChannel("input-v1", {});
  auto pool = PixelBufferPool::create(64, 64);
  source->onFrame({pool->take(), uptimeNanoseconds()});
  ASSERT_TRUE(peers.negotiate());
  ASSERT_TRUE(waitUntil([&] { return channel->readyState() == DataChannelState::Open; }, 10s));
  EXPECT_TRUE(channel->send({"hello", false}));
  peers.statsOf(*peers.a);
  peers.a->close();
  peers.b->close();
  gone.push_back(peers.a);
  gone.push_back(peers.b);
  gone.push_back(channel);
  gone.push_back(video);
  gone.push_back(audio);
}

TEST(Leaks, FiftyConnectionBuildsAndClosesLeaveNothing) {
  auto factory = makeFactory();
  std::vector<std::weak_ptr<void>> gone;
  for (int i = 0; i < 50; ++i) cycle(factory, gone);
  // Callbacks still queued on the signalling queue may hold the last references.
  factory->signalingQueue().sync([] {});
  EXPECT_TRUE(waitUntil(
      [&] { return std::all_of(gone.begin(), gone.end(), [](auto& w) { return w.expired(); }); },
      5s));
  EXPECT_TRUE(waitUntil([] { return LiveObjects::count() == 0; }, 5s)) << LiveObjects::count();
}

}  // namespace
}  // namespace vorn::rtc::testing
