// The data channels' "ping" round trip without a browser: two engine peers in
// this process over 127.0.0.1, each with a factory of its own. The agent's
// side opens "input-v1", "aux-v1" and "move-v1" and answers each ping the way
// the session does: the message hops from the engine's signalling queue onto a
// serial queue of its own (the session's) and the pong goes back on the same
// channel. Its channels call it on that queue, as the session's do. The
// viewer's side sends one ping at a time and waits for its pong.
//
// Prints, per case and channel, the round trip's p50 / p95 / max and where it
// goes (p50 of each step): viewer's send → the agent's channel calls it
// ("in"), its hop onto the session queue ("hop"), pong sent → viewer ("out").
// Cases: an idle link; while busy 1080p pictures are being sent; while large
// messages (cursor-image sized) go out on "aux-v1" and the pongs share the
// engine's send order with them.
//
//   build/bench/channel_ping_bench [pings=300] [rounds=3]
#include "EnginePeers.h"
#include "NoisyPictures.h"
#include "vorn/dispatch.h"
#include "vorn/rtc/PeerConnectionFactory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vorn::rtc;
using namespace vorn::rtc::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double micros(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// When each step of one ping happened.
struct Steps {
  Clock::time_point sent, atAgent, onSession, answered;
};

// The agent's side: like the session, it answers pings from its own queue.
class Agent : public DataChannelDelegate, public std::enable_shared_from_this<Agent> {
 public:
  std::shared_ptr<vorn::SerialQueue> session =
      std::make_shared<vorn::SerialQueue>("vorn.desktop.session");
  std::mutex mutex;
  std::map<int, Steps> steps;  // By counter.
  std::vector<std::shared_ptr<DataChannel>> channels;

  void dataChannelDidChangeState(DataChannel&) override {}
  void dataChannelDidReceiveMessage(DataChannel& channel, const DataBuffer& buffer) override {
    auto at = Clock::now();
    std::shared_ptr<DataChannel> mine;
    for (auto& c : channels)
      if (c.get() == &channel) mine = c;
    std::string text = buffer.data;
    session->async([this, mine, text, at] {
      auto now = Clock::now();
      auto c = counterOf(text);
      if (!mine || !c) return;
      {
        std::lock_guard<std::mutex> guard(mutex);
        steps[*c].atAgent = at;
        steps[*c].onSession = now;
      }
      mine->send({"{\"t\":\"pong\",\"c\":" + std::to_string(*c) + "}", false});
    });
  }

  static std::optional<int> counterOf(const std::string& text) {
    auto at = text.find("\"c\":");
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(text.c_str() + at + 4);
  }
};

// The viewer's side: counts pongs.
class Viewer : public DataChannelDelegate {
 public:
  std::mutex mutex;
  std::condition_variable answered;
  std::map<int, Clock::time_point> pongs;

  void dataChannelDidChangeState(DataChannel&) override {}
  void dataChannelDidReceiveMessage(DataChannel&, const DataBuffer& buffer) override {
    auto at = Clock::now();
    auto c = Agent::counterOf(buffer.data);
    if (!c || buffer.data.find("pong") == std::string::npos) return;
    std::lock_guard<std::mutex> guard(mutex);
    pongs[*c] = at;
    answered.notify_all();
  }
};

struct Figures {
  std::vector<double> total, in, hop, out;
  int lost = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

enum class Load { Idle, Pictures, LargeMessages };

const char* nameOf(Load load) {
  switch (load) {
    case Load::Idle:
      return "idle link";
    case Load::Pictures:
      return "busy 1080p pictures";
    default:
      return "large aux messages";
  }
}

std::shared_ptr<DataChannel> remoteNamed(Relay& relay, const std::string& label) {
  std::lock_guard<std::mutex> guard(relay.mutex);
  for (auto& c : relay.remoteChannels)
    if (c->label() == label) return c;
  return nullptr;
}

std::mutex keptMutex;
std::vector<std::shared_ptr<void>> kept;

// One round: a fresh pair of peers; pings on "input-v1" and "move-v1" in turn.
std::optional<std::map<std::string, Figures>> runRound(Load load, int pings) {
  auto agentFactory = makeFactory(), viewerFactory = makeFactory();
  Peers peers(agentFactory, viewerFactory);
  auto agent = std::make_shared<Agent>();
  auto viewer = std::make_shared<Viewer>();
  std::shared_ptr<VideoSource> source;
  if (load == Load::Pictures) {
    source = agentFactory->videoSource(true);
    if (!peers.a->addTransceiver(agentFactory->videoTrack(source, "screen"),
                                 {RtpTransceiverDirection::SendOnly, {"vorn-video"}}))
      return std::nullopt;
  }
  agent->channels = {peers.a->dataChannel("input-v1", {}), peers.a->dataChannel("aux-v1", {}),
                     peers.a->dataChannel("move-v1", {false, 0, std::nullopt, ""})};
  for (auto& c : agent->channels) {
    if (!c) return std::nullopt;
    c->setDelegateOnQueue(agent, agent->session);
  }
  if (!peers.negotiate() || !waitUntil([&] { return peers.relayA->connected(); }, 10s))
    return std::nullopt;
  std::map<std::string, std::shared_ptr<DataChannel>> remote;
  for (const char* label : {"input-v1", "move-v1"}) {
    if (!waitUntil([&] { return (remote[label] = remoteNamed(*peers.relayB, label)) != nullptr; },
                   10s))
      return std::nullopt;
    remote[label]->setDelegate(viewer);
  }
  for (auto& c : agent->channels)
    if (!waitUntil([&] { return c->readyState() == DataChannelState::Open; }, 10s))
      return std::nullopt;

  std::optional<bench::NoisyPictures> noise;
  if (load == Load::Pictures) {
    noise.emplace(source, 4, 7);
    std::this_thread::sleep_for(3s);  // The estimate climbs meanwhile.
  }
  std::atomic<bool> stop{false};
  std::thread large;
  if (load == Load::LargeMessages) {
    // 48 kB now and then, as a new cursor image would be, on the agent's aux channel.
    large = std::thread([&, aux = agent->channels[1]] {
      std::string image = "{\"t\":\"cursor-image\",\"png\":\"" + std::string(48000, 'A') + "\"}";
      while (!stop.load()) {
        aux->send({image, false});
        std::this_thread::sleep_for(20ms);
      }
    });
  }

  std::map<std::string, Figures> figures;
  int counter = 0;
  for (int i = 0; i < pings * 2; ++i) {
    std::string label = i % 2 ? "move-v1" : "input-v1";
    int c = ++counter;
    auto sent = Clock::now();
    {
      std::lock_guard<std::mutex> guard(agent->mutex);
      agent->steps[c].sent = sent;
    }
    remote[label]->send({"{\"t\":\"ping\",\"c\":" + std::to_string(c) + "}", false});
    std::unique_lock<std::mutex> lock(viewer->mutex);
    if (!viewer->answered.wait_for(lock, 2s, [&] { return viewer->pongs.count(c) > 0; })) {
      figures[label].lost++;
      continue;
    }
    auto back = viewer->pongs[c];
    lock.unlock();
    Steps s;
    {
      std::lock_guard<std::mutex> guard(agent->mutex);
      s = agent->steps[c];
    }
    auto& f = figures[label];
    f.total.push_back(micros(s.sent, back));
    f.in.push_back(micros(s.sent, s.atAgent));
    f.hop.push_back(micros(s.atAgent, s.onSession));
    f.out.push_back(micros(s.onSession, back));
    std::this_thread::sleep_for(5ms);
  }
  stop.store(true);
  if (large.joinable()) large.join();
  noise.reset();
  peers.a->close();
  peers.b->close();
  // The factories and the agent stay for the life of the process, as the
  // agent's engine does: closures still under way may hold the last reference.
  std::lock_guard<std::mutex> guard(keptMutex);
  kept.push_back(agentFactory);
  kept.push_back(viewerFactory);
  kept.push_back(agent);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int pings = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("data-channel \"ping\" round trip between two engine peers over 127.0.0.1\n");
  std::printf(
      "(%d pings a channel a round; µs; steps are p50s: in = viewer send → agent's\n"
      "channel call, hop = its hop on the session queue, out = pong sent → viewer)\n",
      pings);
  std::printf("%-20s %-9s %-6s %8s %8s %8s %8s %8s %8s %5s\n", "case", "channel", "round", "p50",
              "p95", "max", "in", "hop", "out", "lost");
  for (Load load : {Load::Idle, Load::Pictures, Load::LargeMessages}) {
    std::map<std::string, std::vector<double>> p50s;
    for (int r = 1; r <= rounds; ++r) {
      auto round = runRound(load, pings);
      if (!round) {
        std::printf("%-20s round %d failed (no connection)\n", nameOf(load), r);
        continue;
      }
      for (auto& [label, f] : *round) {
        std::printf("%-20s %-9s %-6d %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %5d\n", nameOf(load),
                    label.c_str(), r, percentile(f.total, 0.5), percentile(f.total, 0.95),
                    percentile(f.total, 1.0), percentile(f.in, 0.5), percentile(f.hop, 0.5),
                    percentile(f.out, 0.5), f.lost);
        p50s[label].push_back(percentile(f.total, 0.5));
      }
    }
    for (auto& [label, v] : p50s) {
      std::printf("%-20s %-9s p50 over rounds: median %.0f µs (%.0f–%.0f)\n", nameOf(load),
                  label.c_str(), percentile(v, 0.5), percentile(v, 0), percentile(v, 1.0));
    }
  }
  return 0;
}
