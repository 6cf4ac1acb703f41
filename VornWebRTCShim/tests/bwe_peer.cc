// One engine peer of the congestion test, run inside a network namespace of
// the test's own: "send" offers a video stream of busy pictures, "receive"
// answers it with the bitrate hints an agent writes. Signalling goes as JSON
// lines over stdin/stdout; the sender also prints its statistics every
// 250 ms ({"t": s, "available": bit/s, "bytesSent": bytes}).
#include "Painter.h"
#include "SdpHints.h"
#include "vorn/json_line.h"
#include "vorn/rtc/Bridge.h"
#include "vorn/rtc/DefaultCodecs.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace vorn::rtc;
using vorn::rtc::testing::Painter;
using vorn::rtc::testing::withHints;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Guards standard output, which the delegate callbacks, the reporter thread and the main loop all
// write; without it, lines could interleave and break the JSON.
std::mutex outputMutex;

void emit(const Json& message) {
  std::lock_guard<std::mutex> guard(outputMutex);
  // Flushed per line so the test reading the pipe sees each message at once.
  std::cout << message.dump() << "\n" << std::flush;
}

class Signals : public PeerConnectionDelegate {
 public:
  void peerConnectionDidChangeConnectionState(PeerConnection&, PeerConnectionState s) override {
    // Only Connected is announced; the test waits for a line with the "connected" key.
    if (s == PeerConnectionState::Connected) emit({{"connected", true}});
  }
  void peerConnectionDidGenerateIceCandidate(PeerConnection&, const IceCandidate& c) override {
    // A candidate without a mid goes out with an empty one.
    emit({{"candidate", c.sdp}, {"mline", c.sdpMLineIndex}, {"mid", c.sdpMid.value_or("")}});
  }
  void peerConnectionDidOpenDataChannel(PeerConnection&, std::shared_ptr<DataChannel>) override {}
};

// 640×360 pictures, mostly fresh noise so the encoder can always use more
// than the link gives.
Painter::Paint busyPictures() {
  // Seeded with 7, so each run paints the same sequence. Luma is a ramp ((x + 6·tick) & 0xff) / 2,
  // 0–127, moving 6 pixels a picture, plus noise 0–31, so 0–158; chroma stays 124–131, near grey.
  return [random = std::minstd_rand(7)](PixelBuffer& picture, int tick) mutable {
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        picture.dataY()[y * picture.strideY() + x] =
            static_cast<uint8_t>(((x + tick * 6) & 0xff) / 2 + (random() & 0x1f));
    for (int y = 0; y < picture.height() / 2; ++y)
      for (int x = 0; x < picture.width(); ++x)
        picture.dataUV()[y * picture.strideUV() + x] = static_cast<uint8_t>(124 + (random() & 7));
  };
}

// Blocks the calling thread until start's callback delivers a value; the callback must be called
// exactly once, and the promise lives only for this call.
template <typename T>
T await(std::function<void(std::function<void(T)>)> start) {
  std::promise<T> promise;
  start([&](T value) { promise.set_value(std::move(value)); });
  return promise.get_future().get();
}

}  // namespace

int main(int argc, char** argv) {
  std::string role = argc > 1 ? argv[1] : "";
  // Exit status 2 for a wrong or missing role, 1 when setup or negotiation fails.
  if (role != "send" && role != "receive") {
    std::fprintf(stderr, "usage: bwe_peer send|receive [ceiling-kbps] [hints]\n");
    return 2;
  }
  // Without a ceiling 3000 kbit/s is used; without hints the answer goes out as the engine wrote
  // it.
  int64_t ceilingKbps = argc > 2 ? std::atoll(argv[2]) : 3000;
  std::string hints = argc > 3 ? argv[3] : "";
  auto factory =
      VornMakePeerConnectionFactory(std::make_shared<DefaultVideoEncoderFactory>(),
                                    std::make_shared<DefaultVideoDecoderFactory>(), nullptr);
  auto signals = std::make_shared<Signals>();
  auto pc = factory->peerConnection(Configuration{}, {}, signals);
  if (!pc) return 1;
  std::shared_ptr<VideoSource> source;
  std::unique_ptr<Painter> painter;
  std::atomic<bool> running{true};
  std::thread reporter;

  if (role == "send") {
    source = factory->videoSource(true);
    auto transceiver = pc->addTransceiver(factory->videoTrack(source, "screen"),
                                          {RtpTransceiverDirection::SendOnly, {"vorn-video"}});
    if (!transceiver) return 1;
    painter = std::make_unique<Painter>(source, 640, 360, busyPictures());
    auto offer = await<std::optional<SessionDescription>>([&](auto done) {
      pc->offer({},
                [done](std::optional<SessionDescription> d, std::optional<RtcError>) { done(d); });
    });
    if (!offer) return 1;
    // The sender exists once the offer built the send chain.
    if (auto sender = transceiver->sender()) {
      auto parameters = sender->parameters();
      // The ceiling in kbit/s becomes bit/s: 3000 gives 3,000,000.
      parameters.encodings.front().maxBitrateBps = ceilingKbps * 1000;
      // The encoder spreads its rate over this many pictures a second.
      parameters.encodings.front().maxFramerate = 30;
      sender->setParameters(parameters);
    }
    // Set locally only after the send parameters, and announced only once set.
    await<std::optional<RtcError>>([&](auto done) { pc->setLocalDescription(*offer, done); });
    emit({{"type", "offer"}, {"sdp", offer->sdp}});
    auto start = std::chrono::steady_clock::now();
    // Runs until running turns false; main joins it before closing pc, because each round calls
    // pc->statistics.
    reporter = std::thread([&, start] {
      while (running.load()) {
        std::this_thread::sleep_for(250ms);
        auto report = await<StatsReport>([&](auto done) { pc->statistics(done); });
        Json line{
            {"t", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()}};
        for (auto& [id, s] : report.statistics) {
          // A sample lacks "available" until a candidate pair reports it.
          if (s.type == "candidate-pair" && s.values.contains("availableOutgoingBitrate"))
            line["available"] = s.values["availableOutgoingBitrate"];
          if (s.type == "outbound-rtp" && s.values.value("kind", "") == "video") {
            line["bytesSent"] = s.values.value("bytesSent", 0.0);
            line["fps"] = s.values.value("framesPerSecond", 0.0);
          }
        }
        emit(line);
      }
    });
  }

  // Candidates wait for the remote description they belong to.
  std::vector<IceCandidate> pending;
  // haveRemote and pending are touched only by the main loop, so they need no lock.
  bool haveRemote = false;
  auto remoteSet = [&] {
    haveRemote = true;
    // Queued candidates are added in arrival order; failures to add are ignored.
    for (auto& candidate : pending) pc->addIceCandidate(candidate, [](std::optional<RtcError>) {});
    pending.clear();
  };
  std::string text;
  // The loop ends at end of input, which is how the test stops a peer, or at a {"quit": true}
  // line.
  while (std::getline(std::cin, text)) {
    auto message = vorn::JsonLine::parseObject(text);
    // Lines that are not JSON objects are skipped.
    if (!message) continue;
    if (message->contains("candidate")) {
      IceCandidate candidate;
      candidate.sdp = message->value("candidate", "");
      candidate.sdpMLineIndex = message->value("mline", 0);
      candidate.sdpMid = message->value("mid", "");
      if (haveRemote) {
        pc->addIceCandidate(candidate, [](std::optional<RtcError>) {});
      } else {
        pending.push_back(candidate);
      }
    } else if (message->value("type", "") == "offer" && role == "receive") {
      SessionDescription offer{SdpType::Offer, message->value("sdp", "")};
      // The remote offer must be set before the answer, and remoteSet() releases the candidates
      // that came early.
      await<std::optional<RtcError>>([&](auto done) { pc->setRemoteDescription(offer, done); });
      remoteSet();
      auto answer = await<std::optional<SessionDescription>>([&](auto done) {
        pc->answer(
            {}, [done](std::optional<SessionDescription> d, std::optional<RtcError>) { done(d); });
      });
      if (!answer) return 1;
      await<std::optional<RtcError>>([&](auto done) { pc->setLocalDescription(*answer, done); });
      // The agent writes its hints into the answer it hands on.
      emit({{"type", "answer"}, {"sdp", withHints(answer->sdp, hints)}});
    } else if (message->value("type", "") == "answer" && role == "send") {
      SessionDescription answer{SdpType::Answer, message->value("sdp", "")};
      await<std::optional<RtcError>>([&](auto done) { pc->setRemoteDescription(answer, done); });
      remoteSet();
    } else if (message->value("quit", false)) {
      break;
    }
  }
  // Shutdown order: the reporter stops first since it uses pc, then the painter's thread is joined
  // so no pictures arrive, then the connection closes.
  running.store(false);
  if (reporter.joinable()) reporter.join();
  painter.reset();
  pc->close();
  return 0;
}
