// The agent's memory over many sessions in one process: starts the real agent
// on the current DISPLAY (the test desktop: screen capture, x264, sound from
// PulseAudio) and runs sessions one after another, each answered by a peer
// connection of this process over the machine's own addresses, with media
// flowing for a few seconds before the session stops. Prints the resident size
// and thread count along the way and what the viewer received per session.
// Once with the agent's own arena limit, once with glibc's many arenas
// (MALLOC_ARENA_MAX=64, which the agent leaves alone) for comparison.
//
//   build/bench/session_memory [sessions=100] [seconds=3] [limit|many|both]
#include "ChildProcess.h"
#include "vorn/rtc/Bridge.h"
#include "vorn/rtc/DefaultCodecs.h"
#include "vorn/rtc/PeerConnectionFactory.h"

#include <X11/Xlib.h>
#include <pulse/simple.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::json;
using vorn::test::ChildOptions;
using vorn::test::ChildProcess;
using namespace vorn::rtc;
using Clock = std::chrono::steady_clock;

// Returns the number after "field:" in /proc/<pid>/status, or -1 when no line matches. stol skips
// the leading whitespace and stops at the unit, so "VmRSS:  123456 kB" gives 123456 (kB, which the
// table divides by 1024 for MB).
long statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Turns a callback API into a blocking call that waits up to 15 s and gives nothing on timeout.
// The callback holds the promise by shared_ptr, so a callback that comes after the timeout still
// finds the promise alive.
template <typename T>
std::optional<T> await(std::function<void(std::function<void(T)>)> start) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  start([promise](T value) { promise->set_value(std::move(value)); });
  if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Something to stream: a window of moving bars on the display and a tone on
// the default sink, so the agent captures, encodes and sends all the time.
class Activity {
 public:
  // Both threads start here and run until the destructor sets done_ and joins them. Each returns
  // at once when it cannot open the display or the sink, so joining still ends.
  Activity() {
    painter_ = std::thread([this] { paint(); });
    player_ = std::thread([this] { play(); });
  }
  ~Activity() {
    done_ = true;
    painter_.join();
    player_.join();
  }

 private:
  // Draws 24 bars, each 40 px wide, about every 33 ms. sleep_until on an accumulated deadline
  // keeps the rate from drifting. Bar x is (tick*7 + bar*40) % 960, so at tick 10 bar 0 sits at 70
  // and the bars move 7 px per tick. The colour changes with tick and bar and is masked to 24
  // bits.
  void paint() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 960, 600, 0,
                                        BlackPixel(display, screen), BlackPixel(display, screen));
    XMapRaised(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    auto next = std::chrono::steady_clock::now();
    for (unsigned long tick = 0; !done_; ++tick) {
      for (int bar = 0; bar < 24; ++bar) {
        XSetForeground(display, gc, (tick * 2654435761u + bar * 40503u) & 0xffffff);
        XFillRectangle(display, window, gc, static_cast<int>((tick * 7 + bar * 40) % 960), 0, 40,
                       600);
      }
      XFlush(display);
      next += std::chrono::milliseconds(33);
      std::this_thread::sleep_until(next);
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }

  // Plays a mono 440 Hz sine at amplitude 0.3 and 48 kHz, in blocks of 480 samples (10 ms). n
  // keeps counting across blocks, so the phase runs on without jumps. The blocking write paces the
  // loop, and a write error ends the thread.
  void play() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    int error = 0;
    pa_simple* out = pa_simple_new(nullptr, "vorn-session-memory", PA_STREAM_PLAYBACK, nullptr,
                                   "tone", &spec, nullptr, nullptr, &error);
    if (!out) return;
    std::vector<float> block(480);
    for (int64_t n = 0; !done_;) {
      for (auto& sample : block) sample = 0.3f * std::sin(2 * M_PI * 440 * n++ / 48000.0);
      if (pa_simple_write(out, block.data(), block.size() * sizeof(float), &error) < 0) break;
    }
    pa_simple_free(out);
  }

  // Atomic because the destructor writes it while both threads read it.
  std::atomic<bool> done_{false};
  std::thread painter_, player_;
};

// What the answering side saw of one session.
struct Received {
  // Each field is summed over every inbound-rtp entry of its kind. The values are the session's
  // cumulative totals at the time of reading.
  double videoFrames = 0;
  double videoBytes = 0;
  double audioPackets = 0;
};

// The viewer's side of one session: collects its own candidates for the
// main loop to hand to the agent.
class Viewer : public PeerConnectionDelegate {
 public:
  // Guarded by mutex_ because session() drains this list in its own loop while the delegate adds
  // candidates.
  void peerConnectionDidGenerateIceCandidate(PeerConnection&, const IceCandidate& c) override {
    std::lock_guard<std::mutex> guard(mutex_);
    candidates_.push_back(c);
  }
  std::vector<IceCandidate> takeCandidates() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Hands over every gathered candidate and leaves the list empty, so each candidate is sent to
    // the agent once.
    return std::exchange(candidates_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<IceCandidate> candidates_;
};

Received received(PeerConnection& peer) {
  Received r;
  auto report =
      await<StatsReport>([&](auto done) { peer.statistics([done](StatsReport s) { done(s); }); });
  // Stats that do not arrive within 15 s count as zeros, which makes run() treat the session as
  // one without video.
  if (!report) return r;
  for (const auto& [id, s] : report->statistics) {
    if (s.type != "inbound-rtp") continue;
    if (s.values.value("kind", "") == "video") {
      r.videoFrames += s.values.value("framesReceived", 0.0);
      r.videoBytes += s.values.value("bytesReceived", 0.0);
    } else if (s.values.value("kind", "") == "audio") {
      r.audioPackets += s.values.value("packetsReceived", 0.0);
    }
  }
  return r;
}

// One session: start, answer the offer, trade candidates, let media flow for
// `seconds`, read what arrived, stop.
std::optional<Received> session(ChildProcess& agent, PeerConnectionFactory& factory,
                                const std::string& id, int seconds) {
  // Stamps each command with the session id and writes it to the agent's stdin as one JSON line.
  auto send = [&](Json command) {
    command["session"] = id;
    agent.write(command.dump() + "\n");
  };
  send({{"type", "start"},
        {"quality", "auto"},
        {"iceServers", Json::array()},
        {"features", {{"cursor", true}, {"aux", true}, {"move", true}, {"audio", true}}}});
  auto viewer = std::make_shared<Viewer>();
  auto peer = factory.peerConnection(Configuration{}, {}, viewer);
  if (!peer) return std::nullopt;
  // Set once the offer is answered. Until then the viewer's candidates are held back and the
  // agent's candidates go to `early`.
  std::optional<int64_t> attempt;
  std::vector<IceCandidate> early;  // The agent's candidates before the offer was set.
  // The 60 s limit applies only until an offer is answered. After that, the loop ends when
  // flowingUntil passes.
  auto deadline = Clock::now() + std::chrono::seconds(60);
  std::optional<Clock::time_point> flowingUntil;
  while (!flowingUntil || Clock::now() < *flowingUntil) {
    if (Clock::now() > deadline && !flowingUntil) {
      std::fprintf(stderr, "session %s: no offer from the agent\n", id.c_str());
      peer->close();
      return std::nullopt;
    }
    if (attempt) {
      for (const auto& c : viewer->takeCandidates()) {
        send({{"type", "ice"},
              {"candidate", c.sdp},
              {"sdpMLineIndex", c.sdpMLineIndex},
              {"sdpMid", c.sdpMid ? Json(*c.sdpMid) : Json(nullptr)},
              {"attempt", *attempt}});
      }
    }
    // A bounded wait, so forwarding candidates and checking the deadline keep going while the
    // agent is quiet.
    auto line = agent.readLine(50);
    if (!line) continue;
    // Parses without exceptions. A malformed line becomes a non-object and is skipped, like lines
    // for other sessions.
    Json report = Json::parse(*line, nullptr, false);
    if (!report.is_object() || report.value("session", "") != id) continue;
    std::string type = report.value("type", "");
    if (type == "failed") {
      std::fprintf(stderr, "session %s failed: %s\n", id.c_str(),
                   report.value("message", "").c_str());
      peer->close();
      return std::nullopt;
    }
    // Only the first offer is answered; later offers fall through and are ignored.
    if (type == "offer" && !attempt) {
      SessionDescription offer{SdpType::Offer, report.value("sdp", "")};
      auto set = await<std::optional<RtcError>>(
          [&](auto done) { peer->setRemoteDescription(offer, done); });
      auto answer = await<std::optional<SessionDescription>>([&](auto done) {
        peer->answer(
            {}, [done](std::optional<SessionDescription> d, std::optional<RtcError>) { done(d); });
      });
      // The outer optional is empty on timeout, and an inner RtcError means setRemoteDescription
      // failed; an empty answer counts as failure too.
      if (!set || *set || !answer || !*answer) {
        std::fprintf(stderr, "session %s: the viewer could not answer\n", id.c_str());
        peer->close();
        return std::nullopt;
      }
      // The outcome of setLocalDescription is not checked.
      await<std::optional<RtcError>>([&](auto done) { peer->setLocalDescription(**answer, done); });
      // The offer's attempt, 0 when absent, is echoed back on the answer and on every candidate.
      attempt = report.value("attempt", int64_t{0});
      send({{"type", "answer"}, {"sdp", (*answer)->sdp}, {"attempt", *attempt}});
      // The agent's early candidates are applied only now, after the remote description is set.
      for (const auto& c : early) peer->addIceCandidate(c, [](std::optional<RtcError>) {});
      early.clear();
      // The media window starts once the answer is sent, not once the connection is up.
      flowingUntil = Clock::now() + std::chrono::seconds(seconds);
    } else if (type == "ice") {
      auto mid = report.find("sdpMid");
      auto index = report.find("sdpMLineIndex");
      // A missing or non-numeric sdpMLineIndex becomes 0, and a missing or non-string sdpMid
      // becomes empty.
      IceCandidate c{report.value("candidate", ""),
                     index != report.end() && index->is_number() ? index->get<int>() : 0,
                     mid != report.end() && mid->is_string()
                         ? std::optional<std::string>(mid->get<std::string>())
                         : std::nullopt};
      if (attempt) {
        peer->addIceCandidate(c, [](std::optional<RtcError>) {});
      } else {
        early.push_back(c);
      }
    }
  }
  // Stats are read before "stop", so they cover the session while media was still flowing.
  Received r = received(*peer);
  send({{"type", "stop"}});
  peer->close();
  return r;
}

// Starts one agent and runs the sessions against it in turn. It returns false when the agent
// prints no first line, when any session fails, or when any session received no video frames.
bool run(const char* name, std::optional<std::string> arenas, int sessions, int seconds,
         PeerConnectionFactory& factory) {
  ChildOptions options;
  options.path = VORN_DESKTOP_PATH;
  options.argv = {VORN_DESKTOP_PATH};
  options.env["MALLOC_ARENA_MAX"] = arenas;
  ChildProcess agent(options);
  // The first line from the agent only means it is up; its content is not checked.
  if (!agent.readLine(10000)) return false;
  std::printf("%s\n", name);
  std::printf("  %8s %8s %8s %12s %14s %14s\n", "session", "RSS MB", "threads", "frames/s",
              "video kbit/s", "audio pkt/s");
  Received sum;
  int flowing = 0;
  long first = 0;
  auto line = [&](int i) {
    long rss = statusField(agent.pid(), "VmRSS");
    if (i == 1) first = rss;
    // Rates are averaged over all media time so far, i sessions times `seconds`. For example, 900
    // frames after 10 sessions of 3 s gives 30 frames/s.
    double n = std::max(1, i) * static_cast<double>(seconds);
    std::printf("  %8d %8.1f %8ld %12.1f %14.0f %14.1f\n", i, rss / 1024.0,
                statusField(agent.pid(), "Threads"), sum.videoFrames / n,
                sum.videoBytes * 8 / 1000 / n, sum.audioPackets / n);
    std::fflush(stdout);
    return rss;
  };
  for (int i = 1; i <= sessions; ++i) {
    auto r = session(agent, factory, "m" + std::to_string(i), seconds);
    if (!r) return false;
    sum.videoFrames += r->videoFrames;
    sum.videoBytes += r->videoBytes;
    sum.audioPackets += r->audioPackets;
    if (r->videoFrames > 0) ++flowing;
    // Rows are printed after session 1, session 10, every 25th session and the last one.
    if (i == 1 || i == 10 || i % 25 == 0 || i == sessions) line(i);
  }
  long last = statusField(agent.pid(), "VmRSS");
  std::printf(
      "  %s: RSS after session 1: %.1f MB, after session %d: %.1f MB (%+.1f MB); "
      "video arrived in %d of %d sessions\n",
      name, first / 1024.0, sessions, last / 1024.0, (last - first) / 1024.0, flowing, sessions);
  // Closing the agent's stdin, then waiting, lets it exit before the next mode starts its own
  // agent.
  agent.closeStdin();
  agent.wait(20000);
  return flowing == sessions;
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // Any mode other than both, limit or many runs nothing and exits with 0.
  std::string modes = argc > 3 ? argv[3] : "both";
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "session_memory needs a display (the test desktop)\n");
    return 1;
  }
  prepareEngine();
  auto factory =
      VornMakePeerConnectionFactory(std::make_shared<DefaultVideoEncoderFactory>(),
                                    std::make_shared<DefaultVideoDecoderFactory>(), nullptr);
  // The agent offers the machine's own addresses; this side may add loopback.
  factory->setOptions({.ignoreLoopbackNetworkAdapter = false});
  // Activity runs through both modes and stops only when main returns.
  Activity activity;
  bool ok = true;
  if (modes == "both" || modes == "limit")
    ok = run("agent (its arena limit)", std::nullopt, sessions, seconds, *factory) && ok;
  if (modes == "both" || modes == "many")
    ok =
        run("agent with MALLOC_ARENA_MAX=64", std::string("64"), sessions, seconds, *factory) && ok;
  return ok ? 0 : 1;
}
